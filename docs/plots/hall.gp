load "docs/plots/common.gp"
set output "docs/img/hall-decay.png"
set title "Reverb: decay of the built-in hall (Convolution) and of the algorithmic Hall, fully wet"
set xrange [0:4.5]
set yrange [-80:3]
set xlabel "Time after the impulse (s)"
set ylabel "Level (dB)"
set arrow from 0,-60 to 4.5,-60 nohead dt 2 lc rgb "#888888"
set label "-60 dB" at 0.05,-57.5 tc rgb "#666666"
plot datadir."/hall-decay.dat" using 1:2 with lines lt 1 lw 0.8 title "Convolution, Built-in Hall: level per 10 ms", \
     "" using 1:3 with lines lt 1 lw 3 title "Convolution, Built-in Hall: energy decay", \
     "" using 1:4 with lines lt 2 lw 0.8 title "Hall: level per 10 ms", \
     "" using 1:5 with lines lt 2 lw 3 title "Hall: energy decay"
