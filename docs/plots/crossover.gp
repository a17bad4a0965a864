load "docs/plots/common.gp"
set output "docs/img/multiband-crossover.png"
set title "Multiband (OTT): the three bands and their sum (120 Hz and 2.5 kHz splits)"
set logscale x
set xrange [20:20000]
set yrange [-30:3]
set xlabel "Frequency (Hz)"
set ylabel "Gain (dB)"
set xtics ("20" 20, "50" 50, "100" 100, "200" 200, "500" 500, "1k" 1000, "2k" 2000, "5k" 5000, "10k" 10000, "20k" 20000)
set key below horizontal maxrows 1 width 2 nobox
set bmargin 6
plot datadir."/crossover.dat" using 1:2 with lines lt 2 title "low band", \
     "" using 1:3 with lines lt 3 title "mid band", \
     "" using 1:4 with lines lt 4 title "high band", \
     "" using 1:5 with lines lt 1 lw 2.5 title "sum (through the compressor at ratio 1)"
