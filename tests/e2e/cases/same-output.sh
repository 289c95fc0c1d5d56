# The same source and settings give the same target on every run, packet
# for packet: every kind of source the suite makes, and one source to every
# kind of target, each converted twice and the packets of the two targets
# compared (the ffmpeg tool's CRC of each packet, read by stream copy in the
# order the file holds them). Both runs write the same name in folders of
# their own, so that even the title the container carries is the same.
# Sourced by e2e_case.sh (doubled is damage.sh's).

# packets_of FILE: every packet's stream, times, size and CRC, in the
# file's order.
packets_of() { ffmpeg -nostdin -v error -i "$1" -map 0 -c copy -f framecrc - 2>&1; }

# same_row SOURCE KIND RUNS [--set FIELD=VALUE...]: SOURCE converted RUNS
# times to target KIND (a key of WT_TARGETS); every run must write run 1's
# packets. Prints one line of the table.
same_row() {
  local src=$1 kind=$2 runs=$3 type name settings n dir label first="" differ=""
  shift 3
  read -r type name settings <<<"${WT_TARGETS[$kind]}"
  label="$(basename "$src") -> $kind $*"
  for ((n = 1; n <= runs; n++)); do
    dir=$WORK/$(basename "$src")-$kind-$n
    rm -rf "$dir"
    mkdir -p "$dir"
    # shellcheck disable=SC2086 # the settings are words
    run "$type" "$src" "$dir/$name" $settings "$@" >"$dir.log"
    grep -q "^FAIL" "$dir.log" && { cat "$dir.log"; return 0; }
    packets_of "$dir/$name" >"$dir.packets"
    grep -q "^[0-9]" "$dir.packets" || { fail "$label: the ffmpeg tool reads no packets of run $n"; return 0; }
    if [ -z "$first" ]; then
      first=$dir.packets
    elif ! cmp -s "$first" "$dir.packets"; then
      differ+=" $n"
      echo "$label: run $n against run 1:"
      diff "$first" "$dir.packets" | grep '^[<>]' | head -n 4
    fi
  done
  if [ -n "$differ" ]; then
    fail "$label: run$differ wrote other packets than run 1"
  else
    printf 'same packets in %d runs: %s (%d packets)\n' "$runs" "$label" "$(grep -c '^[0-9]' "$first")"
  fi
}

# theora_source: 10 s of Theora 320x240 and Vorbis from the ffmpeg tool, a
# test card scrolling up and across with noise in every other 0.3 s (the
# rate control changes its quantiser often): the library decodes some of
# its pictures otherwise on frame threads now and then.
theora_source() {
  local out=$WORK/theora-320x240.ogg
  [ -s "$out" ] || ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x240:rate=25:duration=10 \
    -f lavfi -i "aevalsrc=0.5*sin(2*PI*440*t)|0.5*sin(2*PI*660*t):c=stereo:s=44100:d=10" \
    -vf "scroll=v=0.013:h=0.007,noise=alls=30:allf=t:enable='lt(mod(t,0.6),0.3)'" \
    -c:v libtheora -g 25 -b:v 300k -c:a libvorbis -f ogg "$out" || fail "ffmpeg could not write $out"
  echo "$out"
}

case_same_output_containers() {  # time-coded material in every container and from every writer, to MP4
  local container src
  for container in avi mkv mkv-mkvmerge mkv-gst mp4 mp4-gst mov 3gp ps ps-mplex ts m2ts vob flv ogg wmv rm dsm; do
    src=$(tc_source "$container" clean) || { fail "no time-coded $container source"; continue; }
    same_row "$src" mp4 2
  done
}

case_same_output_sources() {  # the other decoders and sources the suite has, to MP4 (Theora: below)
  local src
  for src in st-hevc.mp4 st-vp8-vorbis.mkv avi-mjpeg-mp3.avi asf-wmv2-wmav2.wmv 3gp-h263-amrnb.3gp roq-stereo.roq \
    mpeg2-interlaced.mpg vob-dts.vob mp3-44100-8s.mp3 ac3-5.1-48000.ac3 dts-5.1-48000.dts aac-adts.aac; do
    same_row "$DATA/$src" mp4 2
  done
  # A DVD title set, a VideoCD's CDXA file and a FLIC animation.
  ffmpeg -nostdin -v error -y -i "$MP2" -c copy -f dvd "$WORK/title.vob" &&
    "$DISC_TOOL" titleset "$WORK/title.vob" "$WORK/dvd" || fail "could not write the title set"
  same_row "$WORK/dvd/VIDEO_TS/VTS_01_0.IFO" mp4 2 --set m_nSourceFormat=4
  ffmpeg -nostdin -v error -y -i "$MP2" -target pal-vcd "$WORK/vcd.mpg" &&
    "$DISC_TOOL" cdxa "$WORK/vcd.mpg" "$WORK/AVSEQ01.DAT" || fail "could not write the CDXA file"
  same_row "$WORK/AVSEQ01.DAT" mp4 2 --set m_nSourceFormat=2
  ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=160x120:rate=10:duration=2 \
    -vf "split[a][b];[a]palettegen=stats_mode=single[p];[b][p]paletteuse=new=1" -f rawvideo -pix_fmt pal8 \
    "$WORK/flic.raw" && "$FLIC_WRITE" "$WORK/flic.raw" 160 120 100 "$WORK/anim.flc" || fail "could not write the FLIC"
  same_row "$WORK/anim.flc" mp4 2 --set m_nSourceFormat=8
  # Theora with empty packets (the picture before, again), and a stretch of
  # it doubled.
  gst "$WORK/empty.ogg" videotestsrc num-buffers=250 pattern=smpte horizontal-speed=1 ! \
    video/x-raw,width=160,height=120,framerate=25/1 ! theoraenc bitrate=48 drop-frames=true ! oggmux name=m ! \
    filesink location="$WORK/empty.ogg" audiotestsrc num-buffers=430 ! audio/x-raw,rate=44100 ! vorbisenc ! m.
  doubled "$WORK/empty.ogg" "$WORK/doubled.ogg" $(($(stat -c %s "$WORK/empty.ogg") * 7 / 10)) 20000
  same_row "$WORK/empty.ogg" mp4 2
  same_row "$WORK/doubled.ogg" mp4 2
}

case_same_output_targets() {  # one source to every kind of target, the Theora file to MP4 and AVI at its own size
  local src kind
  src=$(tc_source mp4 clean) || return 0
  for kind in avi wmv mpeg vcd dvd ntsc 3gp psp ipod flv; do
    same_row "$src" "$kind" 2
  done
  src=$(theora_source)
  same_row "$src" mp4 2 --set m_nWidth=320 --set m_nHeight=240
  same_row "$src" avi 2 --set m_nWidth=320 --set m_nHeight=240
}
