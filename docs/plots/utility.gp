load "docs/plots/common.gp"
set output "docs/img/utility-filters.png"
set title "Utility: measured high-pass (HP) and low-pass (LP) filters"
set logscale x
set xrange [20:20000]
set yrange [-36:3]
set xlabel "Frequency (Hz)"
set ylabel "Gain (dB)"
set xtics ("20" 20, "50" 50, "100" 100, "200" 200, "500" 500, "1k" 1000, "2k" 2000, "5k" 5000, "10k" 10000, "20k" 20000)
set key bottom center
plot for [i=2:7] datadir."/utility-filters.dat" using 1:i with lines lt (i-1) title columnheader(i)
