// Fuzzes the WAV reader on a file in memory: the header scan, the format checks, the
// ADPCM block decoders, the MP3 data conversion and seeking.
#include "audio_files/ACS_Wave.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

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
    // The reader as a user meets it: open, read everything, seek, read again.
    TAuMemoryStream stream(Bytes(data, data + size));
    TWaveIn in;
    in.SetStream(&stream);
    try {
        if (!in.Valid()) return 0;
        (void)in.WavType();
        (void)in.TotalSamples();
        in.Init();
        std::uint8_t* p = nullptr;
        for (;;) {
            std::uint32_t bytes = 65536;
            in.GetData(p, bytes);
            if (bytes == 0) break;
        }
        if (in.Seek(in.TotalSamples() / 2)) {
            std::uint32_t bytes = 4096;
            in.GetData(p, bytes);
        }
        in.Flush();
    } catch (const EAuException&) {
        in.Reset();
    }
    return 0;
}
