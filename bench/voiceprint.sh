#!/usr/bin/env bash
# First, the speaker count without a hint on real recorded speech: the
# transcription pipeline (bench_transcribe with the built-in recogniser and
# --diarize, no count) on recordings of one person as they are, on recordings
# joined from one person's sentences (with loud and soft ones, a move away from
# the microphone, noise), and on two and three real voices taking turns, each
# speaking once, trading quick turns of about 2 s, or one answering in short
# replies; one line per file with the speakers found and expected.
# Then diarizes 60 minutes of synthetic three-voice conversation (flite voices slt,
# rms and awb in varying order, pauses, light pink noise) on one core and prints
# the real-time factor (target: under 0.02), the peak memory, the error rate
# against the known turns, and the ratio of diarisation time to decoding the
# same file with the ffmpeg command line, measured in the same run: the median
# over alternating pairs of runs beside the best case. The same conversation
# three times over (three hours) is diarized as well, by the shipped kit, by
# the frame models without the windows' pitch (bench_voiceprint --frames, the
# kit before the pitch witness), by fixed separations of window centroids alone
# (--separations, the kit before the frame models) and in the learned voice
# projection (--learned), and the times and memory peaks are compared with the
# frame models' alone; the count chosen over the whole recording (--count, an
# option) is compared with the shipped kit. Then half an hour of one, two and
# three real voices taking turns (two draws each), by the shipped kit and
# --count, and how many of the six each counts right.
# Last, the speaker count on conversations of real voices from Debian packages
# (bench/voices.tsv), made by voice_conversations.py from each half of the
# voices apart: the tuning half (the voice projection is learned and the
# clustering set on it) and the validation half (only judged); the learned
# projection's, the separations' and the frame models' lines without the
# pitch for each half come first, then the shipped diarizer's line on the fresh
# voices (a third set, judged only), and it
# ends with the shipped diarizer's line per half:
#   tuning voices: V voices, C conversations: count right on K of C; one voice split: S of T; confusion P %
#   validation voices: ...
# With --train it only rebuilds the voice projection
# (resources/voiceprint/voice_projection.json) from the tuning half.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QUORILO_BENCH_BUILD:-$root/build-bench}"
minutes="${QUORILO_BENCH_DIARIZE_MINUTES:-60}"
runs="${QUORILO_BENCH_RUNS:-3}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
BENCH_SERIES_DIR="$work/series"
source "$root/bench/pairs.bash"

# voice_half HALF: the conversations of one half of the real voices, in $work/HALF.
voice_half() {
  /usr/bin/python3 "$root/bench/voice_conversations.py" "$root/bench/voices.tsv" "$1" "$work/$1"
}
if [ "${1:-}" = --train ]; then
  voice_half tuning
  "$build/bench/bench_voiceprint_voices" tuning "$work/tuning" --windows "$work/tuning.windows"
  /usr/bin/python3 "$root/bench/voice_projection.py" "$work/tuning.windows" \
    "$root/resources/voiceprint/voice_projection.json" 12
  exit 0
fi

# --- The speaker count on real speech (Debian packages pocketsphinx-testdata,
# asterisk-core-sounds-en-wav, asterisk-core-sounds-fr-wav, asterisk-prompt-it-menardi-wav,
# and whisper.cpp's sample).
sphinx=/usr/share/pocketsphinx/test/data
allison=/usr/share/asterisk/sounds/en_US_f_Allison
june=/usr/share/asterisk/sounds/fr_CA_f_June
menardi=/usr/share/asterisk/sounds/it_IT_f_Menardi
jfk="$root/third_party/whisper.cpp/samples/jfk.mp3"
reader="$sphinx/librivox/sense_and_sensibility_01_austen_64kb"
far="gain -10 highpass 150 reverb 40"  # a move away from the microphone

# joined NAME NOISE CLIP...: one recording of the clips, each "FILE", "FILE|EFFECTS"
# or "FILE|EFFECTS|PAUSE", trimmed of its silence, levelled, PAUSE (0.8) s apart,
# mixed with pink noise.
joined() {
  local name=$1 noise=$2 parts=() i=0 clip file effects pause input
  shift 2
  sox -n -r 16000 -c 1 -b 16 "$work/lead.wav" trim 0 0.6
  parts+=("$work/lead.wav")
  for clip in "$@"; do
    IFS='|' read -r file effects pause <<<"$clip"
    pause=${pause:-0.8}
    input=("$file")
    [[ $file == *.raw ]] && input=(-t raw -r 16000 -e signed -b 16 -c 1 "$file")
    # shellcheck disable=SC2086  # the effects are several words
    sox -R "${input[@]}" -r 16000 -c 1 -b 16 "$work/clip$i.wav" \
      silence 1 0.02 -45d reverse silence 1 0.02 -45d reverse gain -n -3 $effects
    sox -n -r 16000 -c 1 -b 16 "$work/pause$i.wav" trim 0 "$pause"
    parts+=("$work/clip$i.wav" "$work/pause$i.wav")
    i=$((i + 1))
  done
  parts+=("$work/lead.wav")
  sox "${parts[@]}" "$work/speech.wav"
  local seconds
  seconds=$(soxi -D "$work/speech.wav")
  sox -R -n -r 16000 -c 1 -b 16 "$work/noise.wav" synth "$seconds" pinknoise vol "$noise"
  sox -R -m -v 1 "$work/speech.wav" -v 1 "$work/noise.wav" -b 16 "$work/$name.wav" trim 0 "$seconds"
}

wrong=0
# count NAME FILE EXPECTED: one line, the pipeline's metrics with the speakers found.
count() {
  local metrics
  "$build/bench/bench_transcribe" apple.speech "$2" --language en --diarize >/dev/null 2>"$work/metrics"
  metrics=$(tail -1 "$work/metrics")
  echo "speaker count: $1 expected=$3 $metrics"
  [[ " $metrics " == *" speakers=$3 "* ]] || wrong=$((wrong + 1))
}

for file in "$jfk" "$reader-0870.wav" "$reader-0890.wav" "$reader-0880.wav" "$sphinx/cards/005.wav" \
  "$allison/demo-echotest.wav" "$allison/conf-onlyperson.wav" "$allison/tt-allbusy.wav" \
  "$june/demo-instruct.wav" "$menardi/demo-echotest.wav" "$menardi/demo-abouttotry.wav"; do
  count "$(basename "$(dirname "$file")")/$(basename "$file")" "$file" 1
done

speech1="$jfk|trim 0 4.8" speech2="$jfk|trim 4.8"
june1="$june/demo-congrats.wav|trim 0 7" june2="$june/demo-congrats.wav|trim 7 7"
menardi1="$menardi/demo-congrats.wav|trim 0 7" menardi2="$menardi/demo-congrats.wav|trim 7 7"
busy="$allison/tt-allbusy.wav" noservice="$allison/ss-noservice.wav"
onlyperson="$allison/conf-onlyperson.wav" mismatch="$allison/vm-mismatch.wav"
developer=("$sphinx/goforward.raw" "$sphinx/numbers.raw" "$sphinx/something.raw")
made() {  # made NAME EXPECTED NOISE CLIP...
  local name=$1 expected=$2
  shift 2
  joined "$name" "$@"
  count "$name" "$work/$name.wav" "$expected"
}
made reader 1 0.004 "$reader-0870.wav" "$reader-0880.wav" "$reader-0890.wav" "$reader-0920.wav" "$reader-0930.wav"
made reader_loud_and_soft 1 0.004 "$reader-0870.wav" "$reader-0880.wav|gain -12" "$reader-0890.wav" \
  "$reader-0920.wav|gain -12" "$reader-0930.wav"
made reader_moves_away 1 0.004 "$reader-0870.wav" "$reader-0880.wav" "$reader-0890.wav|$far" "$reader-0920.wav" \
  "$reader-0930.wav"
made reader_in_noise 1 0.03 "$reader-0870.wav" "$reader-0880.wav" "$reader-0890.wav" "$reader-0920.wav" \
  "$reader-0930.wav"
made speech_moves_away 1 0.004 "$speech1" "$jfk|trim 4.8 $far"
made operator 1 0.004 "$onlyperson" "$busy" "$mismatch" "$noservice"
made french_prompts_move_away 1 0.004 "$june1" "$june/demo-congrats.wav|trim 7 7 $far" "$june/vm-msginstruct.wav"
made developer 1 0.004 "${developer[@]}"
made card_calls 1 0.004 "$sphinx"/cards/00{1,2,3,4,5}.wav
made reader_and_card_caller 2 0.004 "$reader-0870.wav" "$sphinx/cards/005.wav" "$reader-0890.wav" \
  "$sphinx/cards/002.wav" "$reader-0920.wav" "$sphinx/cards/003.wav"
made reader_and_developer 2 0.004 "$reader-0870.wav" "${developer[0]}" "$reader-0890.wav" "${developer[1]}" \
  "$reader-0930.wav" "${developer[2]}"
made card_caller_and_developer 2 0.004 "$sphinx/cards/005.wav" "${developer[0]}" "$sphinx/cards/002.wav" \
  "${developer[1]}" "$sphinx/cards/001.wav" "${developer[2]}"
made speech_and_reader 2 0.004 "$speech1" "$reader-0870.wav" "$speech2" "$reader-0920.wav"
made speech_and_card_caller 2 0.004 "$speech1" "$sphinx/cards/005.wav" "$speech2" "$sphinx/cards/002.wav" \
  "$sphinx/cards/003.wav"
made speech_and_operator 2 0.004 "$speech1" "$busy" "$speech2" "$noservice"
made developer_and_operator 2 0.004 "${developer[0]}" "$onlyperson" "${developer[1]}" "$mismatch" "${developer[2]}"
made operator_and_french_prompts 2 0.004 "$busy" "$june1" "$noservice" "$june2"
made french_and_italian_prompts 2 0.004 "$june1" "$menardi1" "$june2" "$menardi2"
made reader_and_french_prompts_in_noise 2 0.03 "$reader-0870.wav" "$june1" "$reader-0890.wav" "$june2"
made italian_prompts_and_reader 2 0.004 "$menardi1" "$reader-0920.wav" "$menardi2" "$reader-0870.wav"
made reader_operator_and_speech 3 0.004 "$reader-0870.wav" "$busy" "$speech1" "$reader-0920.wav" "$noservice" \
  "$speech2"
# Each speaks once, 0.6 s apart.
echotest="$allison/demo-echotest.wav"
made reader_then_operator 2 0.004 "$reader-0870.wav" "$reader-0880.wav" "$reader-0890.wav" "$reader-0920.wav" \
  "$reader-0930.wav||0.6" "$echotest" "$busy"
made operator_then_speech 2 0.004 "$echotest" "$busy||0.6" "$jfk"
made speech_then_operator 2 0.004 "$jfk||0.6" "$echotest" "$busy"
made italian_then_french_prompts 2 0.004 "$menardi/demo-echotest.wav" "$menardi/demo-abouttotry.wav||0.6" \
  "$june/demo-instruct.wav|trim 0 20"
# Twelve turns of about 2 s: pieces cut one after the other from two recordings.
quick() {  # quick NAME FILE_A FILE_B
  local name=$1 clips=() k
  for k in 0 1 2 3 4 5; do clips+=("$2|trim $((2 * k)) 2" "$3|trim $((2 * k)) 2"); done
  made "$name" 2 0.004 "${clips[@]}"
}
quick quick_exchange_operator_italian "$echotest" "$menardi/demo-instruct.wav"
quick quick_exchange_italian_french "$menardi/demo-instruct.wav" "$june/demo-congrats.wav"
# About 60 s of one voice answered in four replies of about 1.5 s (6 s in all), after GAP s.
answered() {  # answered NAME GAP
  local r=("$reader-0870.wav" "$reader-0880.wav" "$reader-0890.wav" "$reader-0920.wav" "$reader-0930.wav")
  made "$1" 2 0.004 "${r[0]}" "${r[1]}||$2" "$allison/conf-locked.wav" "${r[2]}" "${r[3]}||$2" "$allison/conf-hasjoin.wav" \
    "${r[4]}" "${r[0]}||$2" "$allison/all-circuits-busy-now.wav" "${r[1]}" "${r[2]}||$2" "$allison/conf-unlockednow.wav" \
    "${r[3]}" "${r[4]}"
}
answered reader_answered_in_short_replies 0.5
answered reader_answered_at_once_in_short_replies 0.25
made operator_answered_in_short_replies 2 0.004 "$echotest" "$busy||0.5" "$sphinx/cards/005.wav" \
  "$allison/queue-youarenext.wav" "$allison/privacy-unident.wav||0.5" "$sphinx/cards/002.wav" "$mismatch" \
  "$noservice||0.5" "$sphinx/cards/003.wav" "$allison/confbridge-lock-no-join.wav" "$onlyperson||0.5" \
  "$sphinx/cards/004.wav"
echo "speaker count: $wrong wrong"

# --- Sixty minutes of synthetic conversation.

subjects=(budget supplier website release schedule contract survey report launch review)
actions=("needs another look" "is ready for the team" "should move to next week" "looks better than last month"
         "has a few open questions" "came in under the estimate")
voices=(slt rms awb)
order=(0 1 0 2 1 2 0 1 2 1 0 2)

# One block of about four minutes: 60 lines, each trimmed and followed by a pause.
: >"$work/list.txt"
: >"$work/block_turns.txt"
offset=0
for i in $(seq 0 59); do
  voice_index=${order[$((i % ${#order[@]}))]}
  text="The ${subjects[$((i % 10))]} ${actions[$((i % 6))]}, and we agreed to check item $((i + 3)) again on Friday."
  if (( i % 7 == 3 )); then text="Right."; fi
  flite -voice "${voices[$voice_index]}" -t "$text" -o "$work/raw.wav"
  sox "$work/raw.wav" -r 16000 -c 1 -b 16 "$work/line$i.wav" \
    silence 1 0.02 -45d reverse silence 1 0.02 -45d reverse gain -n -3
  length=$(soxi -D "$work/line$i.wav")
  pause=$(awk -v i="$i" 'BEGIN{printf "%.2f", 0.5 + (i * 37 % 9) / 10}')
  sox -n -r 16000 -c 1 -b 16 "$work/pause$i.wav" trim 0 "$pause"
  echo "$work/line$i.wav" >>"$work/list.txt"
  echo "$work/pause$i.wav" >>"$work/list.txt"
  awk -v s="$voice_index" -v a="$offset" -v l="$length" 'BEGIN{printf "%d %.4f %.4f\n", s, a, a + l}' >>"$work/block_turns.txt"
  offset=$(awk -v a="$offset" -v l="$length" -v p="$pause" 'BEGIN{printf "%.4f", a + l + p}')
done
sox $(cat "$work/list.txt") "$work/block.wav"
block=$(soxi -D "$work/block.wav")
repeats=$(awk -v b="$block" -v m="$minutes" 'BEGIN{r = int(m * 60 / b); if (r * b < m * 60) r++; print r}')
seconds=$((minutes * 60))
sox "$work/block.wav" "$work/speech.wav" repeat $((repeats - 1)) trim 0 "$seconds"
sox -R -n -r 16000 -c 1 -b 16 "$work/noise.wav" synth "$seconds" pinknoise vol 0.004
sox -R -m -v 1 "$work/speech.wav" -v 1 "$work/noise.wav" -b 16 "$work/conversation.wav" trim 0 "$seconds"
awk -v b="$block" -v r="$repeats" -v end="$seconds" \
  '{ for (k = 0; k < r; k++) { s = $2 + k * b; e = $3 + k * b; if (s < end) printf "%d %.4f %.4f\n", $1, s, (e < end ? e : end) } }' \
  "$work/block_turns.txt" | sort -k2 -g >"$work/turns.txt"
cat "$work/conversation.wav" >/dev/null

ffmpeg_run() {
  ffmpeg -nostdin -loglevel error -y -i "$work/conversation.wav" -ac 1 -ar 16000 -f f32le "$work/ffmpeg.f32"
  rm -f "$work/ffmpeg.f32"
}
# The program reports its own diarisation time (the audio load apart).
ours_run() {
  taskset -c 0 "$build/bench/bench_voiceprint" "$work/conversation.wav" "$work/turns.txt" >"$work/line"
  echo "voiceprint ($minutes min, one core): $(cat "$work/line")"
  bench_record diarize "$(sed -E 's/.* diarize=([0-9.]+).*/\1/' "$work/line")"
}
for i in $(seq "$runs"); do
  for who in $(bench_order "$i" ours ffmpeg); do
    if [ "$who" = ours ]; then ours_run; else bench_time ffmpeg ffmpeg_run; fi
  done
done
echo "voiceprint: diarize $(bench_summary diarize), ffmpeg decode $(bench_summary ffmpeg)"
bench_ratio "voiceprint ratio (diarize/ffmpeg decode)" diarize ffmpeg

# --- Three hours: the same conversation over again, diarized by the shipped
# kit (voices counted by models of their frames, with the windows' pitch as a
# second witness), by the frame models alone (the kit before the pitch), by
# fixed separations of window centroids alone (the kit before the frame
# models) and in the learned voice projection, in turn.
long_repeats=$(( (180 + minutes - 1) / minutes - 1 ))
sox "$work/conversation.wav" "$work/long.wav" repeat "$long_repeats" trim 0 10800
long_run() {  # long_run LABEL [FLAG]
  taskset -c 0 "$build/bench/bench_voiceprint" ${2:-} "$work/long.wav" >"$work/line"
  echo "voiceprint 3 h ($1, one core): $(cat "$work/line")"
  bench_record "long_$1" "$(sed -E 's/.* diarize=([0-9.]+).*/\1/' "$work/line")"
  bench_record "long_$1_mb" "$(sed -E 's/.* diarize_extra_mb=([0-9.]+).*/\1/' "$work/line")"
}
for i in $(seq 2); do
  order="shipped frames separations learned count"
  [ $((i % 2)) -eq 0 ] && order="count learned separations frames shipped"
  for who in $order; do
    case $who in
      shipped) long_run shipped ;;
      frames) long_run frames --frames ;;
      separations) long_run separations --separations ;;
      learned) long_run learned --learned ;;
      count) long_run count --count ;;
    esac
  done
done
long_ratio() {  # long_ratio LABEL [BASE BASE_NAME]: LABEL's median time and memory against BASE's (the frame models' alone)
  local base=${2:-frames} name=${3:-frame models alone}
  awk -v l="$1" -v a="$(bench_median "long_$1")" -v b="$(bench_median "long_$base")" -v w="$name" \
    -v m="$(bench_median "long_$1_mb")" -v n="$(bench_median "long_${base}_mb")" \
    'BEGIN { printf "voiceprint 3 h: %s %.1f s, %.1f MB over the samples; %s %.1f s, %.1f MB; time x%.2f, memory x%.2f\n", l, a, m, w, b, n, a / b, m / (n > 0 ? n : 1) }'
}
long_ratio shipped
long_ratio separations
long_ratio learned
long_ratio count shipped shipped

# --- Half an hour of one, two and three real voices taking turns (the Fish
# Fillets actors, bench/long_conversation.py), two draws of each: the shipped
# kit and the count chosen over the whole recording, which the conversations
# below (up to three minutes) cannot tell about such lengths.
declare -A long_right=([shipped]=0 [count]=0)
for voices in 1 2 3; do
  for seed in 3 8; do
    /usr/bin/python3 "$root/bench/long_conversation.py" "$voices" 30 "$work/real$voices-$seed" "$seed"
    for kit in shipped count; do
      flag=""
      [ "$kit" = count ] && flag=--count
      "$build/bench/bench_voiceprint" $flag "$work/real$voices-$seed.wav" "$work/real$voices-$seed.turns" >"$work/line"
      echo "voiceprint 30 min of $voices real voices (draw $seed, $kit): $(cat "$work/line")"
      grep -q " speakers=$voices " "$work/line" && long_right[$kit]=$((long_right[$kit] + 1))
    done
  done
  rm -f "$work/real$voices-"*.wav
done
echo "half an hour of real voices: count right on ${long_right[shipped]} of 6 (shipped), ${long_right[count]} of 6 (count chosen over the recording)"

# --- Real voices, by half: the learned projection's lines and those of the
# separations alone and the frame models without the pitch, then the shipped
# diarizer's.
summary=()
for half in tuning validation; do
  voice_half "$half"
  "$build/bench/bench_voiceprint_voices" --learned "$half" "$work/$half" >"$work/$half-learned.txt"
  echo "learned projection, $(tail -1 "$work/$half-learned.txt")"
  "$build/bench/bench_voiceprint_voices" --separations "$half" "$work/$half" >"$work/$half-separations.txt"
  echo "separations alone, $(tail -1 "$work/$half-separations.txt")"
  "$build/bench/bench_voiceprint_voices" --frames "$half" "$work/$half" >"$work/$half-frames.txt"
  echo "frame models without the pitch, $(tail -1 "$work/$half-frames.txt")"
  "$build/bench/bench_voiceprint_voices" --count "$half" "$work/$half" >"$work/$half-count.txt"
  echo "count chosen over the recording, $(tail -1 "$work/$half-count.txt")"
  "$build/bench/bench_voiceprint_voices" "$half" "$work/$half" >"$work/$half.txt"
  grep -v "^$half voices:" "$work/$half.txt"
  summary+=("$(tail -1 "$work/$half.txt")")
done
# The fresh voices, gathered after both halves had been used up: the shipped diarizer's line alone, where their
# packages are installed.
fresh_packages=$(sed 's/#.*//' "$root/bench/fresh-voices.txt" | xargs)
if [ "$(id -u)" -eq 0 ] && ! dpkg-query -W $fresh_packages >/dev/null 2>&1; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $fresh_packages >"$work/fresh.apt" 2>&1 ||
    tail -3 "$work/fresh.apt" >&2
fi
if voice_half fresh 2>"$work/fresh.err"; then
  "$build/bench/bench_voiceprint_voices" --frames fresh "$work/fresh" >"$work/fresh-frames.txt"
  echo "frame models without the pitch, $(tail -1 "$work/fresh-frames.txt")"
  "$build/bench/bench_voiceprint_voices" fresh "$work/fresh" >"$work/fresh.txt"
  tail -1 "$work/fresh.txt"
else
  echo "fresh voices: not measured: $(tail -1 "$work/fresh.err")"
fi
printf '%s\n' "${summary[@]}"
[ "$wrong" -eq 0 ]
