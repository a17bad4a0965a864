# The factory racks on the demo loop (data from orlune-presets --plot-data):
# third-octave spectra, and the level over the first two bars.
load "docs/plots/common.gp"
set terminal pngcairo size 1000,640 enhanced font "DejaVu Sans,8" linewidth 1.1
name(i) = system(sprintf("sed -n %dp '%s/racks-names.txt'", i, datadir))

set output "docs/img/factory-racks-spectrum.png"
set multiplot layout 3,4 title "Factory racks on the demo loop: third-octave levels (grey: the loop dry; orange: mid through the rack; blue: side through the rack)"
set logscale x
set xrange [30:16000]
set yrange [-90:-10]
set xtics ("50" 50, "200" 200, "1k" 1000, "5k" 5000)
set ytics 20
set xlabel "Hz" offset 0,0.6
set ylabel "dBFS" offset 1.5,0
unset key
do for [i=1:12] {
  set title name(i)
  plot datadir."/racks-spectrum.dat" using 1:2 with lines lt 5 lw 1 dt 1 lc rgb "#999999", \
       "" using 1:(column(2*i+1)) with lines lt 1 lw 2, \
       "" using 1:(column(2*i+2)) with lines lt 2 lw 1.2
}
unset multiplot

set output "docs/img/factory-racks-level.png"
set multiplot layout 3,4 title "Factory racks on the demo loop: level per 20 ms over the first two bars (grey: dry; orange: through the rack)"
unset logscale x
set xrange [0:3.75]
set yrange [-70:0]
set xtics 0.9375 format "%.2f"
set ytics 20
set xlabel "s" offset 0,0.6
set ylabel "dBFS" offset 1.5,0
do for [i=1:12] {
  set title name(i)
  plot datadir."/racks-level.dat" using 1:2 with lines lc rgb "#999999" lw 1, \
       "" using 1:(column(2+i)) with lines lt 1 lw 1.5
}
unset multiplot
