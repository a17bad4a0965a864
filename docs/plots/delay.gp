load "docs/plots/common.gp"
set terminal pngcairo size 900,560 enhanced font "DejaVu Sans,11" linewidth 1.5
set output "docs/img/delay-pingpong.png"
set multiplot layout 2,1 title "Delay, Ping-Pong: an impulse into the left input (3/16 at 120 BPM, feedback 0.6, mix 1)"
set xrange [0:3]
set yrange [0:1.05]
set ylabel "left"
unset xlabel
set format x ""
plot datadir."/delay-pingpong.dat" using 1:2 with impulses lt 1 notitle
set ylabel "right"
set xlabel "Time (s)"
set format x "%g"
plot datadir."/delay-pingpong.dat" using 1:3 with impulses lt 2 notitle
unset multiplot
