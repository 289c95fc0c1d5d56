# End-to-end cases of what the window's pages promise a job: a picture size
# at either end of the AVI page's range is written at that size with every
# codec the page offers, and a job the user keeps out at Start is named in
# the run's log and line with the file it kept. Sourced by e2e_case.sh
# (run_job is robustness.sh's, expect_junk target-safety.sh's).

case_window_avi_sizes_at_the_pages_ends() {  # 10 (made 12 by the page's rounding) and 4096
  local codec size got
  for codec in 0 1 2 3; do
    for size in 12x12 4096x16 16x4096; do
      run 0 "$MP2" "$WORK/c$codec-$size.avi" "${SOURCE_SETS[@]}" --set m_nVideoCodec="$codec" \
        --set m_nWidth="${size%x*}" --set m_nHeight="${size#*x}"
      got=$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=s=x:p=0 \
        "$WORK/c$codec-$size.avi")
      [ "$got" = "$size" ] || fail "codec $codec: written at '$got', not at $size"
      rm -f "$WORK/c$codec-$size.avi"
    done
  done
  # Below the range the writer refuses the job, which the page spares the user.
  run_job 0 "$MP2" "$WORK/small.avi" "${SOURCE_SETS[@]}" --set m_nWidth=8 --set m_nHeight=8
  expect_failed_with "Muxer refused the video size 8x8"
}

case_window_start_no_leaves_a_job_out() {
  echo "the user's own file" >"$WORK/b.mpg"
  run_job 2 "$MP2" "$WORK/a.mpg" "${SOURCE_SETS[@]}" --set m_nWidth=176 --set m_nHeight=144 \
    --next-target "$WORK/b.mpg" --answer no --then-add "$WORK/c.mpg"
  grep -qx "job 1: done, target $WORK/a.mpg" "$WORK/run.log" || fail "the first job was not converted"
  grep -qx "job 2: not converted, target $WORK/b.mpg" "$WORK/run.log" || fail "the job kept out was converted"
  expect_junk "$WORK/b.mpg"
  grep -qxF "2. Not converted: $WORK/b.mpg is there already and was kept, as you chose at Start" "$WORK/run.log" ||
    fail "the log does not name the job kept out"
  grep -qxF "progress line: Finished: 1 of 2 jobs converted, 1 left out." "$WORK/run.log" ||
    fail "the line does not count the job kept out"
  grep -qx "progress line after a job was added: " "$WORK/run.log" || fail "the line about the last run stayed"
}
