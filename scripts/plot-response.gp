# Plots qvresponse's table as a PNG (log frequency, dB).
#   gnuplot -c plot-response.gp response.txt response.png "title"
data = ARG1
png = ARG2
label = ARG3
stats data using 2:3 nooutput
lo = STATS_min_x < STATS_min_y ? STATS_min_x : STATS_min_y
hi = STATS_max_x > STATS_max_y ? STATS_max_x : STATS_max_y
# At least -18..+6 dB, so that a flat response stays a flat line.
bottom = lo < -12 ? floor(lo / 6) * 6 - 6 : -18
top = hi > 0 ? ceil(hi / 6) * 6 + 6 : 6
step = top - bottom > 60 ? 12 : 6
set terminal pngcairo size 960,540 font "DejaVu Sans,11"
set output png
set title label noenhanced
set xlabel "Frequency (Hz)"
set ylabel "Level (dB)"
set logscale x
set xrange [20:20000]
set xtics ("20" 20, "50" 50, "100" 100, "200" 200, "500" 500, "1k" 1000, "2k" 2000, "5k" 5000, "10k" 10000, "20k" 20000)
set mxtics 10
set yrange [bottom:top]
set ytics step
set grid xtics ytics mxtics
set key bottom center
plot data using 1:2 with lines linewidth 2 title "left", \
     data using 1:3 with lines linewidth 1 dashtype 2 title "right"
