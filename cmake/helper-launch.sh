#!/bin/sh
# Launcher of the plug-in targets' build steps (JUCE's manifest helpers load
# and construct the plug-in). JUCE's window system asks gsettings for the
# desktop theme when there is no X settings daemon, and gsettings' dconf
# backend then creates ~/.cache/dconf: an in-memory backend keeps the build out
# of the user's home.
GSETTINGS_BACKEND=memory
export GSETTINGS_BACKEND
exec "$@"
