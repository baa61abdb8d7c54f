#!/usr/bin/env bash
# odd_files.sh FOLDER: writes media files that are valid but odd, or damaged in
# ways found in the wild, for `fuzz_inputs files`:
#   aac-config-change.ts / .aac  ADTS AAC going from 44.1 kHz mono (440 Hz) to
#                                48 kHz stereo (330 Hz) halfway, in MPEG-TS and raw
#   rate-2p30-mono.wav           172 bytes of 16-bit PCM whose header says 2^30 Hz
#   rate-2p30-stereo.wav         the same in stereo (a byte rate of 2^32)
#   rate-1hz.wav                 64 KB of 16-bit PCM whose header says 1 Hz
#   channels-64.wav              2 s of valid 64-channel PCM
#   flipped.mp4                  an MP4 (video and AAC) with bytes flipped in its media data
#   zeroed.flac                  a FLAC file with a zeroed range in the middle
#   spliced.flac                 the first part of one FLAC file joined to the end of another
#   tone-1s-duration-short.mkv   a 1 s FLAC tone whose Matroska Duration says 0.98 s
#   tone-2s-duration-short.mkv   a 2 s one whose Duration says 1.985 s
#   amr-wb-repeated-tail.awb     3.4 s of AMR-WB whose last 9 frames, of a lower mode, come
#                                twice: the length the demuxer estimates is 56 ms short
#   two-tracks-first-silent.mp4  two AAC tracks: silence, then a 330 Hz tone
#   three-tracks.mkv             three FLAC tracks of 2.0, 3.5 and 2.7 s
#   first-track-undecodable.mp4  two AAC tracks, the first stating every sample as 1 byte
#   damaged-track-tables.mp4     two AAC tracks, a chunk offset of the first flipped past the end
#   flipped-esds.mp4             an AAC MP4 whose decoder configuration says 96 kHz: nothing decodes
set -euo pipefail
out="$1"
mkdir -p "$out"
ff() { ffmpeg -nostdin -loglevel error -y "$@"; }

ff -f lavfi -i sine=f=440:d=3 -ar 44100 -ac 1 -c:a aac -f adts "$out/part1.aac"
ff -f lavfi -i sine=f=330:d=3 -ar 48000 -ac 2 -c:a aac -f adts "$out/part2.aac"
cat "$out/part1.aac" "$out/part2.aac" >"$out/aac-config-change.aac"
rm "$out/part1.aac" "$out/part2.aac"
ff -i "$out/aac-config-change.aac" -c copy -f mpegts "$out/aac-config-change.ts"

# A PCM WAV header stating RATE and CHANNELS over DATA_BYTES bytes of a ramp.
le() { local v=$1 n=$2; for ((i = 0; i < n; i++)); do printf "\\x$(printf %02x $(((v >> (8 * i)) & 255)))"; done; }
wav_stating() {
  local rate=$1 channels=$2 bytes=$3 file=$4 byterate=$(($1 * $2 * 2))
  ((byterate > 0xFFFFFFFF)) && byterate=0xFFFFFFFF
  {
    printf RIFF; le $((36 + bytes)) 4; printf 'WAVEfmt '; le 16 4; le 1 2; le "$channels" 2; le "$rate" 4
    le "$byterate" 4; le $((channels * 2)) 2; le 16 2; printf data; le "$bytes" 4
    head -c "$bytes" /dev/zero | tr '\0' '\7'
  } >"$file"
}
wav_stating $((1 << 30)) 1 128 "$out/rate-2p30-mono.wav"
wav_stating $((1 << 30)) 2 128 "$out/rate-2p30-stereo.wav"
wav_stating 1 1 65536 "$out/rate-1hz.wav"

tones=$(for k in $(seq 0 63); do printf 'sin(2*PI*%d*t)/2|' $((200 + 10 * k)); done)
ff -f lavfi -i "aevalsrc=${tones%|}:s=16000:d=2" -c:a pcm_s16le "$out/channels-64.wav"

# Damage at fixed places, so that every run meets the same files.
ff -f lavfi -i testsrc=size=64x48:rate=5:duration=6 -f lavfi -i sine=f=330:d=6 -c:v mpeg4 -c:a aac -shortest \
  "$out/flipped.mp4"
size=$(stat -c %s "$out/flipped.mp4")
for at in $((size / 3)) $((size / 3 + 997)) $((size / 2)) $((size / 2 + 1409)) $((2 * size / 3)); do
  printf '\x5a' | dd of="$out/flipped.mp4" bs=1 seek="$at" conv=notrunc status=none
done
ff -f lavfi -i sine=f=330:d=6 -ar 44100 -c:a flac "$out/zeroed.flac"
size=$(stat -c %s "$out/zeroed.flac")
dd if=/dev/zero of="$out/zeroed.flac" bs=1 seek=$((size / 2)) count=8192 conv=notrunc status=none
ff -f lavfi -i sine=f=330:d=6 -ar 44100 -c:a flac "$out/a.flac"
ff -f lavfi -i sine=f=550:d=6 -ar 44100 -c:a flac "$out/b.flac"
{
  head -c $(($(stat -c %s "$out/a.flac") * 3 / 5)) "$out/a.flac"
  tail -c $(($(stat -c %s "$out/b.flac") * 2 / 5)) "$out/b.flac"
} >"$out/spliced.flac"
rm "$out/a.flac" "$out/b.flac"

# Byte patches of the files below: python3 FILE OFFSET-FINDING-CODE.
patch() { python3 -c "import sys,struct
p=sys.argv[1]; b=bytearray(open(p,'rb').read())
$2
open(p,'wb').write(b)" "$1"; }

# Matroska's Duration (0x4489, an 8-byte float of milliseconds) shorter than the sound.
ff -f lavfi -i sine=f=440:d=1 -ar 48000 -c:a flac "$out/tone-1s-duration-short.mkv"
patch "$out/tone-1s-duration-short.mkv" "i=b.find(b'\\x44\\x89\\x88'); b[i+3:i+11]=struct.pack('>d', 980.0)"
ff -f lavfi -i sine=f=440:d=2 -ar 48000 -c:a flac "$out/tone-2s-duration-short.mkv"
patch "$out/tone-2s-duration-short.mkv" "i=b.find(b'\\x44\\x89\\x88'); b[i+3:i+11]=struct.pack('>d', 1985.0)"

# AMR-WB storage format, frames of random bits (any bits decode): 152 frames of
# 23.85 kbit/s, then 9 of 8.85 kbit/s twice. ffmpeg has no AMR-WB encoder.
python3 -c "import random
random.seed(7)
def frame(mode, size): return bytes([mode << 3 | 4]) + bytes(random.getrandbits(8) for _ in range(size - 1))
tail = b''.join(frame(2, 33) for _ in range(9))
open('$out/amr-wb-repeated-tail.awb', 'wb').write(b'#!AMR-WB\\n' + b''.join(frame(8, 61) for _ in range(152)) + tail + tail)"

ff -f lavfi -i anullsrc=r=44100:cl=mono:d=3 -f lavfi -i sine=f=330:d=3 -map 0:a -map 1:a -c:a aac -t 3 \
  "$out/two-tracks-first-silent.mp4"
ff -f lavfi -i sine=f=220:d=2 -f lavfi -i sine=f=330:d=3.5 -f lavfi -i sine=f=550:d=2.7 -map 0:a -map 1:a -map 2:a \
  -c:a flac "$out/three-tracks.mkv"
two_aac() { ff -f lavfi -i sine=f=220:d=3 -f lavfi -i sine=f=330:d=3 -map 0:a -map 1:a -c:a aac "$1"; }
# The first track's sample size table: a constant size of 1 byte.
two_aac "$out/first-track-undecodable.mp4"
patch "$out/first-track-undecodable.mp4" "i=b.find(b'stsz'); b[i+8:i+12]=(1).to_bytes(4, 'big')"
# A third of the way into the first track's chunk offsets, one points 1 GiB further.
two_aac "$out/damaged-track-tables.mp4"
patch "$out/damaged-track-tables.mp4" "i=b.find(b'stco'); n=int.from_bytes(b[i+8:i+12], 'big'); b[i+12+4*(n//3)] ^= 0x40"
# The AudioSpecificConfig's sampling index 4 (44.1 kHz) made 0 (96 kHz).
ff -f lavfi -i sine=f=330:d=3 -c:a aac "$out/flipped-esds.mp4"
patch "$out/flipped-esds.mp4" "i=b.find(b'esds'); b[i+39] ^= 0x02"
