load "docs/plots/common.gp"
set output "docs/img/compressor-curves.png"
set title "Compressor: measured static curves (threshold -18 dB, ratio 4:1, makeup 3 dB, 1 kHz tone)"
set xrange [-60:0]
set yrange [-60:6]
set xlabel "Input level (dBFS)"
set ylabel "Output level (dBFS)"
set key top left
set arrow from -18,-60 to -18,6 nohead dt 2 lc rgb "#888888"
set label "threshold" at -17.5,-55 tc rgb "#666666"
plot x with lines lt 5 dt 3 title "unchanged", \
     datadir."/compressor-curves.dat" using 1:2 with lines lt 1 lw 2.5 title "Single Band", \
     "" using 1:3 with lines lt 2 lw 2.5 title "Multiband (OTT)"
