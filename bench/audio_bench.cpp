// Conversion (down-mix, 16 kHz, 16-bit) plus MP3 encoding of a long take,
// timed against ffmpeg doing the same job in the same run, and the peak memory
// of that work against the size of the capture buffer it starts from.
#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audio/convert.h"
#include "audio/mp3.h"
#include "bench_common.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kRate = murmo::bench::kSpeechRate;
constexpr std::uint16_t kChannels = murmo::bench::kSpeechChannels;
using murmo::bench::speechlike;

// Each float is clamped to [-1, 1] and scaled by 32767, so 1.0 gives 32767 and -1.0 gives -32767.
// A 44-byte PCM header is then written, followed by the samples as they sit in memory.
void write_wav(const fs::path& path, const std::vector<float>& interleaved) {
  std::vector<std::int16_t> pcm(interleaved.size());
  for (std::size_t i = 0; i < pcm.size(); ++i) {
    pcm[i] = static_cast<std::int16_t>(std::clamp(interleaved[i], -1.0f, 1.0f) * 32767.0f);
  }
  auto u32 = [](std::ofstream& f, std::uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [](std::ofstream& f, std::uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
  std::ofstream f(path, std::ios::binary);
  const std::uint32_t data_bytes = static_cast<std::uint32_t>(pcm.size() * 2);
  f.write("RIFF", 4);
  // The RIFF size counts everything after this field: 4 bytes for "WAVE", 24 for the fmt chunk and
  // 8 for the data chunk header, which makes 36 plus the samples.
  u32(f, 36 + data_bytes);
  f.write("WAVEfmt ", 8);
  u32(f, 16);
  u16(f, 1);
  u16(f, kChannels);
  u32(f, kRate);
  // Byte rate: 48000 frames times 2 channels times 2 bytes gives 192000 a second; the block align
  // after it is 4.
  u32(f, kRate * kChannels * 2);
  u16(f, kChannels * 2);
  u16(f, 16);
  f.write("data", 4);
  u32(f, data_bytes);
  f.write(reinterpret_cast<const char*>(pcm.data()), data_bytes);
}

// kB from /proc/self/status ("VmRSS", "VmHWM").
long status_kb(const char* key) {
  // The key passed includes its colon; skipping strlen(key)+1 also skips the tab, and stol stops
  // at " kB". So "VmHWM:\t 812345 kB" gives 812345. A key that is absent gives -1.
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::strlen(key) + 1));
  }
  return -1;
}

double cpu_seconds(const rusage& u) {
  // Microseconds are added before the division, so their sum may pass 1e6 without harm.
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double self_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return cpu_seconds(u);
}

struct Timing {
  // A value of -1 marks a run with no measurement; callers accept only cpu > 0.
  double wall = -1;
  double cpu = -1;
};

// CPU time is what the ratios use: the machine may be shared, and wall time
// then says more about the neighbours than about the work.
Timing run_ffmpeg(const fs::path& in, const fs::path& out) {
  auto t0 = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    execlp("ffmpeg", "ffmpeg", "-nostdin", "-y", "-v", "error", "-i", in.c_str(), "-ac", "1", "-ar", "16000", "-c:a",
           "libmp3lame", "-b:a", "64k", "-compression_level", "0", out.c_str(), static_cast<char*>(nullptr));
    // When exec fails, status 127 makes the parent's exit check return the unmeasured Timing.
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  // wait4 reports the child's own rusage, so the CPU figure is ffmpeg's alone; wall time runs from
  // before the fork.
  wait4(pid, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  return Timing{std::chrono::duration<double>(Clock::now() - t0).count(), cpu_seconds(usage)};
}

// Sent raw through a pipe as bytes, so it must stay trivially copyable.
struct Ours {
  Timing time;
  double convert_cpu = 0;
  double peak_bytes = 0;    // high-water mark above the process before the capture buffer existed
  double buffer_bytes = 0;  // the capture buffer itself
  std::size_t mp3_bytes = 0;
};

// In a child process, so the high-water mark belongs to this take alone.
Ours run_ours(std::size_t seconds) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    Ours r;
    // The baseline is taken before the capture exists, so the peak measures the buffer plus the
    // work done on it.
    long base_kb = status_kb("VmRSS:");
    std::vector<float> capture = speechlike(seconds);
    capture.shrink_to_fit();
    // For a 600 s take, 600 times 48000 times 2 floats of 4 bytes each gives 230.4 MB.
    r.buffer_bytes = static_cast<double>(capture.capacity() * sizeof(float));
    auto t0 = Clock::now();
    double c0 = self_cpu_seconds();
    // The capture is moved in, so conversion may take over or free the buffer; convert_cpu covers
    // only this call.
    auto pcm = murmo::audio::convert_for_upload(std::move(capture), kRate, kChannels);
    r.convert_cpu = self_cpu_seconds() - c0;
    if (pcm) {
      auto segs = murmo::audio::encode_mp3_segments(std::move(*pcm));
      if (segs) {
        // Set only when both conversion and encoding succeed; otherwise time.cpu stays -1 and the
        // parent drops this run.
        r.time = Timing{std::chrono::duration<double>(Clock::now() - t0).count(), self_cpu_seconds() - c0};
        for (const auto& s : *segs) r.mp3_bytes += s.size();
      }
    }
    r.peak_bytes = static_cast<double>(status_kb("VmHWM:") - base_kb) * 1024.0;
    (void)!write(fds[1], &r, sizeof r);
    _exit(0);
  }
  close(fds[1]);
  Ours r;
  // A short read, such as from a child that died before writing, yields the default Ours, whose
  // cpu of -1 drops it.
  if (read(fds[0], &r, sizeof r) != static_cast<ssize_t>(sizeof r)) r = Ours{};
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  return r;
}

}  // namespace

int main() {
  fs::path dir = fs::temp_directory_path() / fmt::format("murmo-audio-bench-{}", getpid());
  fs::create_directories(dir);
  fmt::print("audio bench: 48 kHz stereo speech-like take -> mono 16 kHz 16-bit -> MP3 64 kbit/s, LAME quality 0\n");
  fmt::print("reference: ffmpeg -i in.wav -ac 1 -ar 16000 -c:a libmp3lame -b:a 64k -compression_level 0 out.mp3\n");
  bool all_ok = true;
  // The machine may be shared: each side gets the best of a few alternating runs.
  struct Take {
    std::size_t seconds;
    int runs;
  };
  for (Take take : {Take{60, 5}, Take{600, 3}}) {
    const std::size_t seconds = take.seconds;
    fs::path wav = dir / "in.wav", mp3 = dir / "out.mp3";
    // One WAV file is written per take, from the same speechlike() signal that run_ours
    // synthesises for itself.
    write_wav(wav, speechlike(seconds));
    Timing ffmpeg;
    Ours ours;
    for (int run = 0; run < take.runs; ++run) {
      Timing f = run_ffmpeg(wav, mp3);
      // Runs alternate between ffmpeg and ours, and each side keeps its run with the lowest CPU
      // time.
      if (f.cpu > 0 && (ffmpeg.cpu < 0 || f.cpu < ffmpeg.cpu)) ffmpeg = f;
      Ours o = run_ours(seconds);
      if (o.time.cpu > 0 && (ours.time.cpu < 0 || o.time.cpu < ours.time.cpu)) ours = o;
    }
    // The size of the last ffmpeg output, printed beside ours for comparison.
    std::size_t ffmpeg_bytes = fs::exists(mp3) ? fs::file_size(mp3) : 0;
    fs::remove(wav);
    if (ffmpeg.cpu <= 0 || ours.time.cpu <= 0) {
      fmt::print("{:>4} s: FAILED (ffmpeg or murmo did not finish)\n", seconds);
      all_ok = false;
      continue;
    }
    double time_ratio = ours.time.cpu / ffmpeg.cpu;
    // With a buffer of 230.4 MB and a peak of 300 MB, the ratio is 1.30, which meets the 1.55
    // target.
    double mem_ratio = ours.peak_bytes / ours.buffer_bytes;
    bool ok = time_ratio <= 1.0 && mem_ratio <= 1.55;
    all_ok = all_ok && ok;
    fmt::print(
        "{:>4} s take: time {:.3f} x ffmpeg (target <= 1.0): murmo {:.3f} s cpu ({:.3f} s of it converting), "
        "ffmpeg {:.3f} s cpu; wall {:.3f} s against {:.3f} s ({:.3f} x)\n",
        seconds, time_ratio, ours.time.cpu, ours.convert_cpu, ffmpeg.cpu, ours.time.wall, ffmpeg.wall,
        ours.time.wall / ffmpeg.wall);
    fmt::print(
        "{:>4} s take: peak memory {:.3f} x the capture buffer (target <= 1.55): {:.1f} MB over a buffer of "
        "{:.1f} MB; MP3 {} bytes (ffmpeg {}) {}\n",
        seconds, mem_ratio, ours.peak_bytes / 1e6, ours.buffer_bytes / 1e6, ours.mp3_bytes, ffmpeg_bytes,
        ok ? "ok" : "MISSED");
  }
  fs::remove_all(dir);
  fmt::print("audio bench: {}\n", all_ok ? "all targets met" : "a target was MISSED");
  return 0;  // a missed target is reported, not a build failure
}
