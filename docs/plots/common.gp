# Shared look of the manual's plots (loaded by every plot script).
set terminal pngcairo size 900,540 enhanced font "DejaVu Sans,11" linewidth 1.5
set border lw 1 lc rgb "#555555"
set grid xtics ytics mxtics lc rgb "#dddddd" lw 1
set key top right box opaque
set linetype 1 lc rgb "#e8700c"
set linetype 2 lc rgb "#2f6db5"
set linetype 3 lc rgb "#3a9a46"
set linetype 4 lc rgb "#a33ea1"
set linetype 5 lc rgb "#222222"
set linetype 6 lc rgb "#c33c3c"
