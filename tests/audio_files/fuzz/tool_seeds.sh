#!/usr/bin/env bash
# Writes the seed files of one reader's fuzzer, made by the reference tools, into a folder:
#   tool_seeds.sh FUZZER FOLDER
# Short files (a second at most) in the shapes the readers' tests use: widths, channel
# counts, rates, encoder settings, tags and chained streams. A tool that is missing or fails
# only costs its files.
set -uo pipefail
fuzzer=$1
out=$2
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# tone BITS CHANNELS RATE SECONDS: a two-tone WAV file with a little noise; prints its path.
tone() {
  local f="$work/tone-$1-$2-$3-$4.wav"
  [ -f "$f" ] || sox -n -r "$3" -c "$2" -b "$1" "$f" synth "$4" sine 440 sine 660 gain -6 dither 2>/dev/null
  echo "$f"
}

# seed NAME COMMAND...: runs the command with {in}/{out} filled in (a shell line).
seed() {
  local name=$1 line=$2
  line=${line//\{out\}/"'$out/$name'"}
  bash -c "$line" >/dev/null 2>&1 || { rm -f "$out/$name"; echo "tool_seeds: no $name for $fuzzer" >&2; }
}

case $fuzzer in
  vorbis_in_fuzzer|ogg_player_fuzzer)
    seed oggenc-mono-8k.ogg "oggenc -Q -q 0 -o {out} '$(tone 16 1 8000 1)'"
    seed oggenc-stereo-22k-q5.ogg "oggenc -Q -q 5 -o {out} '$(tone 16 2 22050 0.5)'"
    seed oggenc-stereo-44k-24bit.ogg "oggenc -Q -q 2 -o {out} '$(tone 24 2 44100 0.5)'"
    seed oggenc-8bit-48k-tags.ogg "oggenc -Q -q -1 -t Title -a Artist -l Album -d 2024 -N 3 -G Rock \
      -c 'x=a=b' -o {out} '$(tone 8 1 48000 0.5)'"
    seed oggenc-managed-64k.ogg "oggenc -Q --managed -b 64 -o {out} '$(tone 16 2 44100 0.5)'"
    seed oggenc-6ch.ogg "oggenc -Q -q 1 -o {out} '$(tone 16 6 22050 0.3)'"
    seed ffmpeg-libvorbis.ogg "ffmpeg -v error -y -i '$(tone 16 2 44100 0.5)' -c:a libvorbis -q:a 3 {out}"
    seed oggenc-chained.ogg "oggenc -Q -q 1 -s 1 -o '$work/a.ogg' '$(tone 16 1 22050 0.3)' &&
      oggenc -Q -q 3 -s 2 -o '$work/b.ogg' '$(tone 16 2 44100 0.3)' && cat '$work/a.ogg' '$work/b.ogg' > {out}"
    ;;
  flac_in_fuzzer)
    seed flac-8bit-mono.flac "flac -s -0 -o {out} '$(tone 8 1 8000 0.25)'"
    seed flac-16bit-stereo-best.flac "flac -s --best -o {out} '$(tone 16 2 44100 0.25)'"
    seed flac-24bit-48k-tags.flac "flac -s -5 -T TITLE=Title -T ARTIST=Artist -T TRACKNUMBER=3 \
      -o {out} '$(tone 24 2 48000 0.25)'"
    seed flac-blocksize-1152-seektable.flac "flac -s -b 1152 -S 100x -P 1024 -o {out} '$(tone 16 1 22050 0.25)'"
    seed flac-6ch.flac "flac -s -o {out} --channel-map=none '$(tone 16 6 22050 0.25)'"
    seed ffmpeg-flac.flac "ffmpeg -v error -y -i '$(tone 16 2 44100 0.25)' -c:a flac -compression_level 12 {out}"
    seed ffmpeg-flac-24.flac "ffmpeg -v error -y -i '$(tone 24 1 96000 0.25)' -c:a flac {out}"
    seed sox-flac.flac "sox '$(tone 16 2 32000 0.25)' {out}"
    ;;
  wavpack_in_fuzzer)
    seed wavpack-8bit-mono.wv "wavpack -q -y -f '$(tone 8 1 8000 0.25)' -o {out}"
    seed wavpack-16bit-high-tags.wv "wavpack -q -y -h -w Title=Title -w Artist=Artist -w Track=3 \
      '$(tone 16 2 44100 0.25)' -o {out}"
    seed wavpack-24bit-extra.wv "wavpack -q -y -x3 '$(tone 24 2 48000 0.25)' -o {out}"
    seed wavpack-32bit.wv "wavpack -q -y '$(tone 32 1 22050 0.25)' -o {out}"
    seed wavpack-hybrid.wv "wavpack -q -y -b256 '$(tone 16 2 44100 0.25)' -o {out}"
    seed wavpack-float.wv "sox '$(tone 16 2 22050 0.25)' -e floating-point -b 32 '$work/float.wav' &&
      wavpack -q -y '$work/float.wav' -o {out}"
    seed ffmpeg-wavpack.wv "ffmpeg -v error -y -i '$(tone 16 2 44100 0.25)' -c:a wavpack {out}"
    ;;
  wave_in_fuzzer)
    t=$(tone 16 2 8000 0.05)
    seed pcm8.wav "sox '$t' -b 8 {out}"
    seed pcm24.wav "sox '$t' -b 24 {out}"
    seed float64.wav "sox '$t' -e floating-point -b 64 {out}"
    seed ima-sox.wav "sox '$t' -e ima-adpcm {out}"
    seed ms-sox.wav "sox '$t' -e ms-adpcm {out}"
    seed ima-ffmpeg.wav "ffmpeg -v error -y -i '$t' -c:a adpcm_ima_wav {out}"
    seed ms-ffmpeg.wav "ffmpeg -v error -y -i '$t' -c:a adpcm_ms {out}"
    seed mp3.wav "ffmpeg -v error -y -i '$t' -c:a libmp3lame -f wav {out}"
    seed ext.wav "ffmpeg -v error -y -i '$t' -c:a pcm_s24le -rf64 never -write_bext 0 {out}"
    ;;
  tags_id3v2_fuzzer)
    t=$(tone 16 1 8000 0.1)
    seed ffmpeg-id3v23.mp3 "ffmpeg -v error -y -i '$t' -id3v2_version 3 -metadata title=Title \
      -metadata artist='Ärtist' -metadata track=3 {out}"
    seed ffmpeg-id3v24.mp3 "ffmpeg -v error -y -i '$t' -id3v2_version 4 -metadata title=Title \
      -metadata album=Album -metadata genre=Rock {out}"
    seed lame-id3v2.mp3 "lame --quiet --id3v2-only --tt Title --ta Artist --ty 2024 '$t' {out}"
    ;;
  tags_id3v1_fuzzer)
    seed lame-id3v1.mp3 "lame --quiet --id3v1-only --tt Title --ta Artist --tl Album --ty 2024 \
      --tn 7 --tg Rock '$(tone 16 1 8000 0.1)' {out}"
    ;;
  tta_in_fuzzer)
    seed ffmpeg-tta-8bit-mono.tta "ffmpeg -v error -y -i '$(tone 8 1 8000 0.25)' -c:a tta {out}"
    seed ffmpeg-tta-16bit-stereo.tta "ffmpeg -v error -y -i '$(tone 16 2 22050 0.25)' -c:a tta {out}"
    seed ffmpeg-tta-24bit-48k.tta "ffmpeg -v error -y -i '$(tone 24 2 48000 0.25)' -c:a tta {out}"
    ;;
  mp4_in_fuzzer)
    seed ffmpeg-aac-mono-8k.m4a "ffmpeg -v error -y -i '$(tone 16 1 8000 0.5)' -c:a aac -b:a 16k {out}"
    seed ffmpeg-aac-stereo-tags.m4a "ffmpeg -v error -y -i '$(tone 16 2 22050 0.3)' -c:a aac -b:a 48k \
      -metadata title=Title -metadata artist=Artist -metadata track=3/9 {out}"
    seed ffmpeg-aac-faststart.m4a "ffmpeg -v error -y -i '$(tone 16 2 44100 0.2)' -c:a aac -movflags +faststart {out}"
    seed ffmpeg-aac-6ch.m4a "ffmpeg -v error -y -i '$(tone 16 6 22050 0.2)' -c:a aac -b:a 96k {out}"
    seed ffmpeg-alac-then-aac.m4a "ffmpeg -v error -y -i '$(tone 16 1 8000 0.2)' -i '$(tone 16 1 8000 0.2)' \
      -map 0:a -map 1:a -c:a:0 alac -c:a:1 aac -b:a 16k {out}"
    ;;
  aac_in_fuzzer)
    seed ffmpeg-adts-mono-8k.aac "ffmpeg -v error -y -i '$(tone 16 1 8000 0.5)' -c:a aac -b:a 16k -f adts {out}"
    seed ffmpeg-adts-stereo.aac "ffmpeg -v error -y -i '$(tone 16 2 44100 0.2)' -c:a aac -f adts {out}"
    seed ffmpeg-adts-6ch.aac "ffmpeg -v error -y -i '$(tone 16 6 22050 0.2)' -c:a aac -b:a 96k -f adts {out}"
    seed ffmpeg-adts-id3.aac "ffmpeg -v error -y -i '$(tone 16 2 22050 0.2)' -c:a aac -b:a 32k -f adts \
      -write_id3v2 1 -metadata title=Title {out}"
    ;;
  mpc_in_fuzzer)
    seed mpcenc-mono-32k.mpc "mpcenc --silent --quality 2 '$(tone 16 1 32000 0.3)' {out}"
    seed mpcenc-stereo-44k-tags.mpc "mpcenc --silent --tag Title=Title --tag Artist=Artist --tag Track=3 \
      '$(tone 16 2 44100 0.3)' {out}"
    seed mpcenc-8bit-48k.mpc "mpcenc --silent --quality 7 '$(tone 8 2 48000 0.2)' {out}"
    seed mpcenc-37800.mpc "mpcenc --silent --quality 4 '$(tone 16 2 37800 0.2)' {out}"
    ;;
  winmedia_in_fuzzer)
    seed ffmpeg-wmav2-mono-8k.wma "ffmpeg -v error -y -i '$(tone 16 1 8000 0.5)' -c:a wmav2 -b:a 32k {out}"
    seed ffmpeg-wmav2-stereo-tags.wma "ffmpeg -v error -y -i '$(tone 16 2 44100 0.3)' -c:a wmav2 -b:a 128k \
      -metadata title=Title -metadata artist=Artist -metadata track=3 -metadata copyright=C {out}"
    seed ffmpeg-wmav1-22k.wma "ffmpeg -v error -y -i '$(tone 16 2 22050 0.3)' -c:a wmav1 -b:a 64k {out}"
    seed lame-cbr-tags.mp3 "lame --quiet --tt Title --ta Artist '$(tone 16 2 44100 0.3)' {out}"
    seed lame-no-xing.mp3 "lame --quiet -t '$(tone 16 1 22050 0.3)' {out}"
    seed lame-vbr-8k.mp3 "lame --quiet -V 5 '$(tone 16 1 8000 0.5)' {out}"
    ;;
  audio_source_fuzzer)
    t=$(tone 16 2 8000 0.1)
    seed sox-pcm8.wav "sox '$t' -b 8 {out}"
    seed sox-pcm24-mono.wav "sox '$(tone 24 1 8000 0.1)' {out}"
    seed sox-float.wav "sox '$t' -e floating-point -b 32 {out}"
    seed sox-alaw.wav "sox '$t' -e a-law {out}"
    seed sox-ima.wav "sox '$t' -e ima-adpcm {out}"
    seed sox-gsm.wav "sox '$(tone 16 1 8000 0.1)' -e gsm-full-rate {out}"
    seed ffmpeg-ms-adpcm.wav "ffmpeg -v error -y -i '$t' -c:a adpcm_ms {out}"
    seed ffmpeg-6ch.wav "ffmpeg -v error -y -i '$(tone 16 6 8000 0.05)' -c:a pcm_s16le {out}"
    seed ffmpeg-rf64-bext.wav "ffmpeg -v error -y -i '$t' -rf64 always -write_bext 1 -metadata title=T {out}"
    seed ffmpeg-mp3-in-wav.wav "ffmpeg -v error -y -i '$t' -c:a libmp3lame -f wav {out}"
    seed lame.mp3 "lame --quiet --tt Title '$(tone 16 2 44100 0.1)' {out}"
    seed ffmpeg-wmav2.wma "ffmpeg -v error -y -i '$t' -c:a wmav2 -b:a 32k {out}"
    seed ffmpeg-aac.m4a "ffmpeg -v error -y -i '$t' -c:a aac -b:a 16k {out}"
    seed ffmpeg-aac-sidx.m4a "ffmpeg -v error -y -i '$t' -c:a aac -b:a 16k -frag_duration 50000 \
      -movflags +empty_moov+default_base_moof+global_sidx {out}"
    seed ffmpeg-ac3.mp4 "ffmpeg -v error -y -i '$t' -c:a ac3 -ar 32000 {out}"
    ;;
  avifile_continue_fuzzer)
    seed sox-16-stereo.wav "sox '$(tone 16 2 8000 0.02)' {out}"
    seed sox-8-mono.wav "sox '$(tone 8 1 8000 0.02)' {out}"
    seed ffmpeg-24-ext-list.wav "ffmpeg -v error -y -i '$(tone 24 2 8000 0.02)' -c:a pcm_s24le {out}"
    ;;
  tags_apev2_fuzzer)
    seed wavpack-apev2.wv "wavpack -q -y -w Title=Title -w Artist=Artist -w Year=2024 \
      '$(tone 16 1 8000 0.1)' -o {out}"
    ;;
esac
exit 0
