# A sample of the video decoder's threads (sourced by make-media.sh).

# Theora that FFmpeg 5.1's decoder does not decode the same way on every run
# on frame threads: 10 s of a test card scrolling up and across, with noise
# in every other 0.3 s (the rate control changes its quantiser often),
# then cut by stream copy to the 14 pictures from the key picture at 4.04 s,
# among which is one that comes out otherwise on frame threads.
run $(video 320x240 10) -vf "scroll=v=0.013:h=0.007,noise=alls=30:allf=t:enable='lt(mod(t,0.6),0.3)'" $OUT \
  -c:v libtheora -g 25 -b:v 300k -f ogg theora-threads-long.ogg
run -ss 4.05 -i theora-threads-long.ogg -an -c copy -frames:v 14 $OUT -f matroska theora-threads.mkv
rm -f theora-threads-long.ogg
