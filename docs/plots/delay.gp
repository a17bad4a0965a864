load "docs/plots/common.gp"
set terminal pngcairo size 900,560 enhanced font "DejaVu Sans,11" linewidth 1.5
set output "docs/img/delay-pingpong.png"
unset key
set multiplot layout 2,1 title "Delay, Ping-Pong: an impulse into the left input (3/16 at 120 BPM, feedback 60%, mix 100%)"
set xrange [-0.03:3]
set yrange [-40:0]
set ytics 10
set ylabel "left (dB)"
unset xlabel
set format x ""
# Impulses drawn up from the -40 dB floor.
plot datadir."/delay-pingpong.dat" using 1:(-40):(0):($2+40) with vectors nohead lt 1 lw 3
set ylabel "right (dB)"
set xlabel "Time (s)"
set format x "%g"
plot datadir."/delay-pingpong.dat" using 1:(-40):(0):($3+40) with vectors nohead lt 2 lw 3
unset multiplot
