// Fuzzes what the WAV reader does with a file: the header scan, the format checks, the
// ADPCM block decoders and the MP3 data conversion.
#include "audio_files/WaveConverter.h"
#include "audio_files/WaveFormat.h"
#include "audio_files/WaveImaAdpcm.h"
#include "audio_files/WaveMsAdpcm.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

TRiffRead Reader(const std::uint8_t* data, std::size_t size, std::size_t& at) {
    return [=, &at](std::uint8_t* dst, std::size_t n) {
        n = std::min(n, size - at);
        if (n) std::memcpy(dst, data + at, n);
        at += n;
        return n;
    };
}

void DecodeBlocks(const TWaveFmt& f, const std::uint8_t* data, std::size_t size) {
    const std::size_t block = f.BlockLength;
    const std::size_t frames = f.Type == wtDVIADPCM ? ImaFramesPerBlock(block, f.Channels)
                                                    : MSADPCMFramesPerBlock(f.Ms, f.Channels);
    std::vector<std::int16_t> out(frames * f.Channels);
    Bytes padded(block);
    for (std::size_t at = 0; at < size; at += block) {
        std::fill(padded.begin(), padded.end(), 0);
        std::memcpy(padded.data(), data + at, std::min(block, size - at));
        if (f.Type == wtDVIADPCM)
            f.Channels == 1 ? DecodeDVIADPCMMono(padded.data(), block, out.data())
                            : DecodeDVIADPCMStereo(padded.data(), block, out.data());
        else
            f.Channels == 1 ? DecodeMSADPCMMono(padded.data(), f.Ms, out.data())
                            : DecodeMSADPCMStereo(padded.data(), f.Ms, out.data());
    }
}

void WriteSeeds(const std::filesystem::path& dir) {
    namespace fs = std::filesystem;
    const fs::path tone = dir / "tone.wav";
    std::system(("sox -n -r 8000 -c 2 -b 16 " + tone.string() + " synth 0.05 sine 440 vol 0.5 2>/dev/null").c_str());
    const std::pair<const char*, const char*> made[] = {
        {"pcm8.wav", "sox {in} -b 8 {out}"},
        {"pcm24.wav", "sox {in} -b 24 {out}"},
        {"float64.wav", "sox {in} -e floating-point -b 64 {out}"},
        {"ima-sox.wav", "sox {in} -e ima-adpcm {out}"},
        {"ms-sox.wav", "sox {in} -e ms-adpcm {out}"},
        {"ima-ffmpeg.wav", "ffmpeg -v error -y -i {in} -c:a adpcm_ima_wav {out}"},
        {"ms-ffmpeg.wav", "ffmpeg -v error -y -i {in} -c:a adpcm_ms {out}"},
        {"mp3.wav", "ffmpeg -v error -y -i {in} -c:a libmp3lame -f wav {out}"},
        {"ext.wav", "ffmpeg -v error -y -i {in} -c:a pcm_s24le -rf64 never -write_bext 0 {out}"},
    };
    for (const auto& [name, command] : made) {
        std::string cmd = command;
        cmd.replace(cmd.find("{in}"), 4, tone.string());
        cmd.replace(cmd.find("{out}"), 5, (dir / name).string());
        std::system((cmd + " 2>/dev/null").c_str());
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* dir = std::getenv("VELMOR_FUZZ_SEED_DIR");
    if (dir && std::filesystem::is_directory(dir) && std::filesystem::is_empty(dir)) WriteSeeds(dir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::size_t at = 0;
    const TRiffRead read = Reader(data, size, at);
    TWaveFmt fmt;
    const TRiffWaveScan scan = ScanRiffWave(read, 65535, [&](const std::vector<std::uint8_t>& body) {
        fmt = EvaluateWaveFmt(body);
        return WaveFmtAction(fmt);
    });
    if (!scan.Found || !WaveFmtUsable(fmt)) return 0;
    const std::size_t dataSize = std::min<std::size_t>(scan.DataSize, size - at);
    if (fmt.Type == wtDVIADPCM || fmt.Type == wtMSADPCM) DecodeBlocks(fmt, data + at, dataSize);
    if (fmt.Type == wtACM) {
        TWaveConverter c;
        if (c.LoadStream(scan.Fmt, read, dataSize) && c.Suggest() == MMSYSERR_NOERROR && c.Convert() == MMSYSERR_NOERROR)
            (void)c.SaveWav();
    }
    return 0;
}
