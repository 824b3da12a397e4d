#include "wave_fixtures.h"

#include "audio_files/ACS_Classes.h"
#include "audio_files/WaveRiffScan.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>

namespace wave_test {

namespace fs = std::filesystem;

namespace {

struct TDir {
    fs::path Path = fs::temp_directory_path() / ("velmor-wave-" + std::to_string(::getpid()));
    TDir() { fs::create_directories(Path); }
    ~TDir() {
        std::error_code ec;
        fs::remove_all(Path, ec);
    }
};

}  // namespace

const fs::path& TempDir() {
    static TDir dir;
    return dir.Path;
}

namespace {

// Tool-made fixtures and their reference decodes do not change between the test
// processes of one build: they are kept in the build folder, made once per build.
const fs::path& CacheDir() {
    static const fs::path dir = [] {
        std::error_code ec;
        fs::path d = fs::current_path(ec) / "wave-fixtures";
        if (ec || (fs::create_directories(d, ec), ec)) d = TempDir();
        return d;
    }();
    return dir;
}

bool InCache(const fs::path& file) { return file.parent_path() == CacheDir(); }

// Moves a finished `part` to `out` unless another process got there first: a tool's
// output may differ from run to run, so a file some test has already read is never replaced.
void Publish(const fs::path& part, const fs::path& out) {
    (void)::link(part.c_str(), out.c_str());
    std::error_code ec;
    fs::remove(part, ec);
}

// Makes `out` with `command` ({out} in it naming the file) unless it exists; other
// processes never see it half made.
bool MakeOnce(const fs::path& out, std::string command) {
    if (fs::exists(out)) return true;
    const fs::path part = out.parent_path() / ("part-" + std::to_string(::getpid()) + "-" + out.filename().string());
    for (std::size_t at; (at = command.find("{out}")) != std::string::npos;) command.replace(at, 5, part.string());
    std::error_code ec;
    if (!Tool(command)) {
        fs::remove(part, ec);
        return false;
    }
    Publish(part, out);
    return fs::exists(out);
}

}  // namespace

Bytes ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& p, const Bytes& data) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                             static_cast<std::streamsize>(data.size()));
}

bool Tool(const std::string& command) { return std::system((command + " 2>/dev/null").c_str()) == 0; }

std::vector<std::int16_t> Tone16(unsigned rate, unsigned channels, std::size_t frames) {
    std::vector<std::int16_t> s;
    s.reserve(frames * channels);
    for (std::size_t i = 0; i < frames; ++i)
        for (unsigned c = 0; c < channels; ++c)
            s.push_back(static_cast<std::int16_t>(std::lround(16383 * std::sin(2 * M_PI * (440 + 220 * c) * i / rate))));
    return s;
}

Bytes PcmWav16(unsigned rate, unsigned channels, const std::vector<std::int16_t>& samples) {
    const auto dataSize = static_cast<std::uint32_t>(samples.size() * 2);
    Bytes data(dataSize);
    std::memcpy(data.data(), samples.data(), dataSize);
    const Bytes body = Cat({Bytes{'W', 'A', 'V', 'E'}, Chunk("fmt ", FmtBody(1, channels, rate, channels * 2, 16)),
                            Chunk("data", data)});
    return Chunk("RIFF", body);
}

std::vector<TToolFixture> Fixtures(const std::string& prefix) {
    static const std::vector<TToolFixture> all = {
        {"ima-ffmpeg-1.wav", 1, "ffmpeg -v error -y -i {in} -c:a adpcm_ima_wav {out}"},
        {"ima-ffmpeg-2.wav", 2, "ffmpeg -v error -y -i {in} -c:a adpcm_ima_wav {out}"},
        {"ima-sox-1.wav", 1, "sox {in} -e ima-adpcm {out}"},
        {"ima-sox-2.wav", 2, "sox {in} -e ima-adpcm {out}"},
        {"ms-ffmpeg-1.wav", 1, "ffmpeg -v error -y -i {in} -c:a adpcm_ms {out}"},
        {"ms-ffmpeg-2.wav", 2, "ffmpeg -v error -y -i {in} -c:a adpcm_ms {out}"},
        {"ms-sox-1.wav", 1, "sox {in} -e ms-adpcm {out}"},
        {"ms-sox-2.wav", 2, "sox {in} -e ms-adpcm {out}"},
        {"ima-ffmpeg-8192.wav", 1, "ffmpeg -v error -y -i {in} -c:a adpcm_ima_wav -block_size 8192 {out}"},
        {"mp3-1.wav", 1, "ffmpeg -v error -y -i {in} -c:a libmp3lame -f wav {out}"},
        {"mp3-2.wav", 2, "ffmpeg -v error -y -i {in} -c:a libmp3lame -f wav {out}"},
        {"pcm-8.wav", 2, "sox {in} -b 8 {out}"},
        {"pcm-16.wav", 2, "sox {in} {out}"},
        {"pcm-24.wav", 2, "sox {in} -b 24 -t wavpcm {out}"},
        {"pcm-32.wav", 1, "sox {in} -b 32 -t wavpcm {out}"},
        {"ext-24.wav", 2, "sox {in} -b 24 {out}"},
        {"ext-32.wav", 2, "ffmpeg -v error -y -i {in} -c:a pcm_s32le {out}"},
        {"ext-6ch.wav", 2, "sox {in} -c 6 {out}"},
        {"float-32.wav", 2, "sox {in} -e floating-point -b 32 {out}"},
        {"float-64.wav", 1, "sox {in} -e floating-point -b 64 {out}"},
        {"extfloat-32.wav", 2, "ffmpeg -v error -y -i {in} -c:a pcm_f32le {out}"},
    };
    std::vector<TToolFixture> found;
    for (const auto& f : all)
        if (f.Name.rfind(prefix, 0) == 0) found.push_back(f);
    return found;
}

fs::path Made(const TToolFixture& fixture) {
    static std::mutex lock;
    std::lock_guard guard(lock);
    const std::string tone = "tone1s-22050-" + std::to_string(fixture.Channels) + ".wav";
    const fs::path in = CacheDir() / tone;
    if (!fs::exists(in)) {
        const fs::path part = TempDir() / tone;
        WriteFile(part, PcmWav16(22050, fixture.Channels, Tone16(22050, fixture.Channels, 22050)));
        std::error_code ec;
        const fs::path cached = CacheDir() / ("part-" + std::to_string(::getpid()) + tone);
        fs::copy_file(part, cached, ec);
        Publish(cached, in);
    }
    // The name carries the command, so a changed command makes a new file.
    const fs::path out = CacheDir() / (std::to_string(std::hash<std::string>{}(fixture.Command) % 1000000) + "-" + fixture.Name);
    std::string cmd = fixture.Command;
    for (std::size_t at; (at = cmd.find("{in}")) != std::string::npos;) cmd.replace(at, 4, in.string());
    return MakeOnce(out, cmd) ? out : fs::path();
}

std::vector<std::int16_t> AsSamples(const Bytes& bytes) {
    std::vector<std::int16_t> s(bytes.size() / 2);
    std::memcpy(s.data(), bytes.data(), s.size() * 2);
    return s;
}

namespace {

// Runs a decode of `file` into `suffix` beside it ({out} in the command).
std::vector<std::int16_t> Decoded(const fs::path& file, const std::string& suffix, const std::string& command) {
    const fs::path raw = (InCache(file) ? CacheDir() : TempDir()) / (file.filename().string() + suffix);
    if (!InCache(file)) fs::remove(raw);
    if (!MakeOnce(raw, command)) return {};
    return AsSamples(ReadFile(raw));
}

}  // namespace

std::vector<std::int16_t> FfmpegS16(const fs::path& file) {
    return Decoded(file, ".ffmpeg.s16", "ffmpeg -v error -y -i " + file.string() + " -f s16le {out}");
}

double SnrDb(const std::vector<std::int16_t>& reference, const std::vector<std::int16_t>& test) {
    double signal = 0, noise = 0;
    for (std::size_t i = 0; i < std::min(reference.size(), test.size()); ++i) {
        signal += double(reference[i]) * reference[i];
        noise += (double(reference[i]) - test[i]) * (double(reference[i]) - test[i]);
    }
    return noise == 0 ? 1000 : 10 * std::log10(signal / noise);
}

TRiffRead MemoryReader(const Bytes& file, std::size_t& at) {
    return [&file, &at](std::uint8_t* dst, std::size_t n) {
        n = std::min(n, file.size() - at);
        if (n) std::memcpy(dst, file.data() + at, n);
        at += n;
        return n;
    };
}

TParsedWave ParseWave(const Bytes& file, bool needFact) {
    std::size_t at = 0;
    const TRiffRead read = MemoryReader(file, at);
    const TRiffWaveScan scan = ScanRiffWave(read, 65535, [&](const Bytes&) {
        return needFact ? TRiffFmtAction::NeedFact : TRiffFmtAction::NoFact;
    });
    TParsedWave w;
    if (!scan.Found) return w;
    w.Fmt = scan.Fmt;
    w.HasFact = scan.HasFact;
    w.Fact = scan.Fact;
    const std::size_t size = std::min<std::size_t>(scan.DataSize, file.size() - scan.DataOffset);
    w.Data.assign(file.begin() + static_cast<std::ptrdiff_t>(scan.DataOffset),
                  file.begin() + static_cast<std::ptrdiff_t>(scan.DataOffset + size));
    return w;
}

Bytes ReadAllData(TAuInput& input) {
    Bytes out;
    input.Init();
    for (;;) {
        std::uint8_t* data = nullptr;
        std::uint32_t bytes = 65536;
        input.GetData(data, bytes);
        if (bytes == 0) break;
        out.insert(out.end(), data, data + bytes);
    }
    input.Flush();
    return out;
}

std::string RunToDone(TAuOutput& output) {
    std::atomic<bool> done{false};
    output.OnDone = [&](TAuOutput*) { done = true; };
    output.Run();
    TAuMainThread::Instance().WaitUntil([&] { return done.load(); });
    output.OnDone = nullptr;
    return output.ExceptionMessage();
}

Bytes LE(std::uint32_t v, int bytes) {
    Bytes b;
    for (int i = 0; i < bytes; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return b;
}

Bytes Chunk(const char* id, const Bytes& body, bool pad) {
    Bytes b(id, id + 4);
    const Bytes size = LE(static_cast<std::uint32_t>(body.size()), 4);
    b.insert(b.end(), size.begin(), size.end());
    b.insert(b.end(), body.begin(), body.end());
    if (pad && body.size() % 2) b.push_back(0);
    return b;
}

Bytes FmtBody(std::uint16_t tag, unsigned channels, std::uint32_t rate, unsigned blockAlign, unsigned bits,
              const Bytes& extra) {
    return Cat({LE(tag, 2), LE(channels, 2), LE(rate, 4), LE(rate * blockAlign, 4), LE(blockAlign, 2), LE(bits, 2),
                extra});
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
}

std::string SoxInfo(const fs::path& file, const char* what) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(("sox --i " + std::string(what) + " " + file.string() + " 2>&1").c_str(), "r"), pclose);
    std::string out;
    char line[256];
    while (pipe && fgets(line, sizeof line, pipe.get())) out += line;
    return out;
}

std::vector<std::int16_t> SoxS16(const fs::path& file) {
    return Decoded(file, ".sox.s16", "sox " + file.string() + " -t raw -e signed -b 16 {out}");
}

}  // namespace wave_test
