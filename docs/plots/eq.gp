load "docs/plots/common.gp"
set output "docs/img/eq-response.png"
set title "EQ: measured frequency response"
set logscale x
set xrange [20:20000]
set yrange [-12:18]
set xlabel "Frequency (Hz)"
set ylabel "Gain (dB)"
set xtics ("20" 20, "50" 50, "100" 100, "200" 200, "500" 500, "1k" 1000, "2k" 2000, "5k" 5000, "10k" 10000, "20k" 20000)
set key top right
plot for [i=2:6] datadir."/eq.dat" using 1:i with lines lt (i-1) title columnheader(i)
