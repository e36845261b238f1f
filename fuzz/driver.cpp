/*
 * Runs one fuzz target in-process, either over files named on the command line or over a pool of
 * seeds and corpus files, followed by large inputs and random mutations of the pool. Each input
 * passes through run_one, which publishes it in globals, arms the time limit and calls the target.
 * The signal handler, the sanitizer callback and fault() read those globals to save the current
 * input before the process ends, so they must be set before the target starts. Exit codes are 0
 * for a completed run, 2 for bad arguments or paths, 3 for a hang and 4 for a failed property.
 */
#include "driver.hpp"

#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_UNDEFINED__)
#include <sanitizer/common_interface_defs.h>
#define VYN_FUZZ_SANITIZED 1
#endif

namespace vyn_fuzz {

namespace {

// The time limit a run is given is the one of an uninstrumented build for a small input.
// Instrumented code runs several times slower, and a reader's work grows with its input:
// both scale the limit here, so that a large input or a sanitizer build on a slow machine
// is not taken for a hang, while a real hang still ends the run.
#ifdef VYN_FUZZ_SANITIZED
constexpr double BUILD_FACTOR = 4;
#else
constexpr double BUILD_FACTOR = 1;
#endif
constexpr double SECONDS_PER_MIB = 2;

// With a base of 10 seconds, a 1 MiB input gets 10 + 2 = 12 seconds, or 48 in a sanitizer build.
double limit_for(unsigned base_seconds, size_t input_size) {
  return BUILD_FACTOR * (base_seconds + SECONDS_PER_MIB * static_cast<double>(input_size) / (1 << 20));
}

// This reads the same kind of clock that drives the limit timer in run_main, so time spent and
// limit can be compared directly.
double thread_cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// What the signal handlers and the sanitizer's death callback need, set before each
// input runs: they may only call async-signal-safe functions.
const uint8_t* g_input = nullptr;
// Together with g_input this only borrows the buffer, which must stay alive and unchanged while
// the target runs.
size_t g_input_size = 0;
// Fixed arrays, filled before the handlers are installed, let a handler use the path and the name
// without allocating.
char g_artifact[4096] = {};
char g_target[256] = {};

uint64_t g_accepted = 0;

// write and strlen are used in place of stdio, which must not be called from a signal handler.
void say(const char* s) { (void)!::write(2, s, std::strlen(s)); }

// The artifact path is the same for every failure of a target, and O_TRUNC replaces the file from
// an earlier run. If the file cannot be opened, the kind of failure is still printed.
void save_input(const char* kind) {
  say("\nfuzz: ");
  say(g_target);
  say(": ");
  say(kind);
  int fd = ::open(g_artifact, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0) {
    size_t done = 0;
    // write may take fewer bytes than asked, so the loop continues from where it stopped and gives
    // up on an error.
    while (done < g_input_size) {
      ssize_t n = ::write(fd, g_input + done, g_input_size - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::close(fd);
    say("; input saved to ");
    say(g_artifact);
  }
  say("\n");
}

// SIGPROF comes from the processor-time timer and SIGALRM from the wall clock. A hang exits with
// its own code; for other signals the default action is restored and the signal raised again, so
// the parent process still sees the real cause of death.
void on_signal(int sig) {
  const bool hang = sig == SIGPROF || sig == SIGALRM;
  save_input(sig == SIGPROF   ? "hang (time limit reached)"
             : sig == SIGALRM ? "hang (time limit reached; blocked)"
                              : "crash (fatal signal)");
  if (hang) _exit(3);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

#ifdef VYN_FUZZ_SANITIZED
void on_sanitizer_death() { save_input("sanitizer report (above)"); }
#endif

void install_handlers() {
  for (int sig : {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL, SIGALRM, SIGPROF}) {
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    // SA_NODEFER leaves the signal unblocked inside its own handler, so the raise in on_signal
    // acts at once instead of waiting for the handler to return.
    sa.sa_flags = SA_NODEFER | SA_ONSTACK;
    ::sigaction(sig, &sa, nullptr);
  }
#ifdef VYN_FUZZ_SANITIZED
  __sanitizer_set_death_callback(on_sanitizer_death);
#endif
}

// Stream-buffer iterators copy the bytes as they are, whitespace included. A file that cannot be
// opened yields an empty input.
Bytes read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// ---- the mutator ----------------------------------------------------------------------

constexpr uint64_t P = 0xFFFFFFFF00000001ULL;
// These sit on both sides of P, of the 32-bit limit and of the signed and unsigned 64-bit limits,
// where range checks tend to be off by one.
constexpr uint64_t INTERESTING_WORDS[] = {0,         1,          P - 1,          P,          P + 1,
                                          P + 13,    ~0ULL,      1ULL << 32,     1ULL << 63, 0xFFFFFFFFULL,
                                          1ULL << 20, 1ULL << 40, 0x7FFFFFFFFFFFFFFFULL};
// The same idea in decimal text: P - 1, P and P + 13, then 2^64 - 1 and 2^64, the first integer
// too large for 64 bits. 1e400 is beyond the range of a double.
constexpr const char* INTERESTING_NUMBERS[] = {"0",  "1",  "-1", "18446744069414584320", "18446744069414584321",
                                               "18446744069414584334", "18446744073709551615",
                                               "18446744073709551616", "1e400", "4294967296", "1.5"};

// Derives new inputs from pool entries with a generator seeded once, so each result depends on the
// draws made before it. The pool is never changed; work is done on a copy.
class Mutator {
 public:
  Mutator(uint64_t seed, const std::vector<std::string>& dictionary, size_t max_len)
      : rng_(seed), dict_(dictionary), max_len_(max_len) {}

  // The pool must not be empty, since an entry is read unconditionally; run_main adds an empty
  // input when it has none.
  Bytes mutate(const std::vector<Bytes>& pool) {
    Bytes b = pool[pick(pool.size())];
    // Mostly one step: a small change reaches deeper into a reader than many.
    const size_t rounds = pick(2) ? 1 : 1 + pick(4);
    for (size_t r = 0; r < rounds; ++r) step(b, pool);
    // Steps may grow the input past the limit, so the cut is made once, after the last of them.
    if (b.size() > max_len_) b.resize(max_len_);
    return b;
  }

 private:
  // Returns an index below n. The zero case only avoids a division by zero: the 0 it returns is
  // not a valid index into an empty container.
  size_t pick(size_t n) { return n == 0 ? 0 : static_cast<size_t>(rng_() % n); }
  // The end counts as a position, so three bytes offer four insertion points, 0 to 3.
  size_t pos(const Bytes& b) { return pick(b.size() + 1); }

  // Writes little-endian and never changes the size. In a 10-byte input, a word placed at 8 leaves
  // only its two low bytes.
  void put_word(Bytes& b, size_t at, uint64_t w) {
    for (size_t i = 0; i < 8 && at + i < b.size(); ++i) b[at + i] = static_cast<uint8_t>(w >> (8 * i));
  }

  void step(Bytes& b, const std::vector<Bytes>& pool) {
    // An empty input can only take the first three cases, which insert or splice; the others index
    // an existing byte.
    switch (pick(b.empty() ? 3 : 11)) {
      case 0: {  // insert random bytes
        Bytes ins(1 + pick(8));
        for (auto& x : ins) x = static_cast<uint8_t>(rng_());
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(pos(b)), ins.begin(), ins.end());
        break;
      }
      case 1: {  // insert a dictionary token or a boundary number
        std::string tok = !dict_.empty() && pick(2) ? dict_[pick(dict_.size())]
                                                    : INTERESTING_NUMBERS[pick(std::size(INTERESTING_NUMBERS))];
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(pos(b)), tok.begin(), tok.end());
        break;
      }
      case 2: {  // splice with another input
        // Keeps a random prefix of b and appends a random suffix of the other input. Either part
        // may be empty or whole, and other may be the entry b was copied from.
        const Bytes& other = pool[pick(pool.size())];
        Bytes out(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(pos(b)));
        out.insert(out.end(), other.begin() + static_cast<std::ptrdiff_t>(pick(other.size() + 1)), other.end());
        b = std::move(out);
        break;
      }
      case 3:
        b[pick(b.size())] ^= static_cast<uint8_t>(1u << pick(8));
        break;
      case 4: {
        // JSON punctuation and digits, plus the extremes of signed and unsigned bytes.
        static constexpr uint8_t bytes[] = {0, 1, 0x7F, 0x80, 0xFF, '"', ',', '{', '}', '[', ']', ':', '0', '9'};
        b[pick(b.size())] = bytes[pick(std::size(bytes))];
        break;
      }
      case 5:  // a boundary word, aligned or not
        // Clearing the low three bits rounds down to a multiple of 8, so 13 becomes 8. This hits
        // whole fields in data made of 8-byte words.
        put_word(b, pick(2) ? pick(b.size()) & ~size_t{7} : pick(b.size()), INTERESTING_WORDS[pick(std::size(INTERESTING_WORDS))]);
        break;
      case 6: {  // delete a chunk
        size_t at = pick(b.size()), n = std::min(b.size() - at, 1 + pick(pick(2) ? 8 : 256));
        b.erase(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + n));
        break;
      }
      case 7: {  // repeat a chunk (a repeated key, a longer list)
        size_t at = pick(b.size()), n = std::min(b.size() - at, 1 + pick(64));
        // The chunk is copied first because a container cannot insert a range of itself.
        Bytes chunk(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + n));
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(pos(b)), chunk.begin(), chunk.end());
        break;
      }
      case 8: {  // replace a decimal number with a boundary one
        size_t at = pick(b.size());
        while (at < b.size() && !(b[at] >= '0' && b[at] <= '9')) ++at;
        size_t end = at;
        while (end < b.size() && b[end] >= '0' && b[end] <= '9') ++end;
        // The search runs forward only, so there may be no digit left and the input stays as it
        // is. A start inside a number replaces just its tail: from the third digit of 1234, the 12
        // remains.
        if (at == end) break;
        std::string num = INTERESTING_NUMBERS[pick(std::size(INTERESTING_NUMBERS))];
        b.erase(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(end));
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), num.begin(), num.end());
        break;
      }
      case 9:  // truncate
        // The new length is at least one byte shorter and may be 0, in which case a later round
        // falls back to the inserting cases.
        b.resize(pick(b.size()));
        break;
      default: {  // add a small number to a word
        size_t at = pick(b.size()) & ~size_t{7};
        // Bytes past the end read as zero and are not written back.
        uint64_t w = 0;
        for (size_t i = 0; i < 8 && at + i < b.size(); ++i) w |= uint64_t{b[at + i]} << (8 * i);
        // Adding P to a word below 2^32 - 1 gives a second encoding of the same residue, such as P
        // + 5 for 5. Larger words wrap around.
        put_word(b, at, w + (pick(2) ? P : 1 + pick(16)));
        break;
      }
    }
  }

  std::mt19937_64 rng_;
  // Held by reference, so the dictionary must outlive the mutator; run_main passes the one in its
  // target.
  const std::vector<std::string>& dict_;
  size_t max_len_;
};

struct Options {
  uint64_t runs = 1000;
  uint64_t seed = 1;
  unsigned time_limit = 10;
  size_t max_len = 0;  // 0: four times the largest seed
  std::vector<std::string> corpus;
  std::string artifacts = ".";
  std::string write_seeds;
  std::vector<std::string> files;
};

// The whole string must be a decimal number that fits. "12x" fails on the leftover character, "-1"
// and an empty string have no digits to start with, and 2^64 is out of range.
bool parse_u64(const char* s, uint64_t& out) {
  auto [p, ec] = std::from_chars(s, s + std::strlen(s), out);
  return ec == std::errc{} && *p == 0;
}

int usage(const std::string& name) {
  std::fprintf(stderr,
               "usage: vyn_fuzz_%s [--runs N] [--corpus DIR]... [--seed S] [--time-limit SECONDS] [--max-len BYTES]\n"
               "       [--artifacts DIR] [--write-seeds DIR] [FILE]...\n",
               name.c_str());
  return 2;
}

}  // namespace

void note_accepted() { ++g_accepted; }

void fault(std::string_view what) {
  // A string_view need not end in a zero byte, which say() relies on. This runs as an ordinary
  // call, not in a signal handler, so allocating is fine.
  std::string text(what);
  say("\nfuzz: property failed: ");
  say(text.c_str());
  save_input("fault");
  // _Exit skips destructors and exit handlers, so nothing else runs after the report.
  std::_Exit(4);
}

int run_main(const Target& target, int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the next argument and moves i past it, or returns null when the option came last.
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    uint64_t v = 0;
    if (a == "--runs") {
      const char* s = value();
      if (!s || !parse_u64(s, o.runs)) return usage(target.name);
    } else if (a == "--seed") {
      const char* s = value();
      if (!s || !parse_u64(s, o.seed)) return usage(target.name);
    } else if (a == "--time-limit") {
      const char* s = value();
      // With a limit of 0, an empty input would get 0 seconds, and arm(0) switches the timers off.
      if (!s || !parse_u64(s, v) || v == 0) return usage(target.name);
      o.time_limit = static_cast<unsigned>(v);
    } else if (a == "--max-len") {
      const char* s = value();
      if (!s || !parse_u64(s, v)) return usage(target.name);
      o.max_len = v;
    } else if (a == "--corpus" || a == "--artifacts" || a == "--write-seeds") {
      const char* s = value();
      if (!s) return usage(target.name);
      (a == "--corpus" ? o.corpus.emplace_back() : a == "--artifacts" ? o.artifacts : o.write_seeds) = s;
    } else if (a.starts_with("--")) {
      return usage(target.name);
    } else {
      o.files.push_back(a);
    }
  }

  std::snprintf(g_target, sizeof g_target, "%s", target.name.c_str());
  std::snprintf(g_artifact, sizeof g_artifact, "%s/fuzz-%s-fault.bin", o.artifacts.c_str(), target.name.c_str());
  install_handlers();

  // The time limit counts the processor time of the thread that runs the input, so a
  // loaded machine (CI's other tests beside this one) does not turn a slow input into a
  // hang; a target that blocks without working is stopped by the clock at a few times it.
  timer_t cpu_timer{};
  sigevent sev{};
  sev.sigev_notify = SIGEV_SIGNAL;
  sev.sigev_signo = SIGPROF;
  // The clock belongs to the thread that creates the timer, so the target has to run on this same
  // thread, and work it hands to other threads is not counted.
  const bool have_cpu_timer = ::timer_create(CLOCK_THREAD_CPUTIME_ID, &sev, &cpu_timer) == 0;
  auto arm = [&](double seconds) {
    // alarm takes whole seconds, so the limit is rounded up. A limit of 10.5 arms the processor
    // timer at 10.5 s and the wall clock at 4 * 11 = 44 s. Passing 0 disarms both.
    const auto whole = static_cast<unsigned>(std::ceil(seconds));
    if (have_cpu_timer) {
      itimerspec spec{};
      spec.it_value.tv_sec = static_cast<time_t>(seconds);
      spec.it_value.tv_nsec = static_cast<long>((seconds - std::floor(seconds)) * 1e9);
      ::timer_settime(cpu_timer, 0, &spec, nullptr);
      ::alarm(4 * whole);
    } else {
      ::alarm(whole);
    }
  };
  // The slowest input against its own limit, reported at the end: a margin that shrinks
  // shows before a slower machine turns it into a hang.
  struct Slowest {
    double seconds = 0, limit = 1, share = 0;
    size_t size = 0;
  } slowest;
  auto run_one = [&](const Bytes& input) {
    // The globals are set before the timer is armed, so a signal during the run finds this input
    // and not the previous one.
    g_input = input.data();
    g_input_size = input.size();
    const double limit = limit_for(o.time_limit, input.size());
    const double t0 = thread_cpu_seconds();
    arm(limit);
    target.run(std::span<const uint8_t>(input));
    arm(0);
    const double spent = thread_cpu_seconds() - t0;
    // Inputs are ranked by share of their own limit, not by seconds: 3 s of a 10 s limit outranks
    // 4 s of a 20 s one.
    if (spent / limit > slowest.share) slowest = {spent, limit, spent / limit, input.size()};
  };

  // Named files are only replayed: seeds, corpus and mutations are all skipped.
  if (!o.files.empty()) {
    for (const auto& f : o.files) {
      if (!std::filesystem::is_regular_file(f)) {
        std::fprintf(stderr, "fuzz: %s: no such file\n", f.c_str());
        return 2;
      }
      run_one(read_file(f));
    }
    std::fprintf(stderr, "fuzz %s: %zu inputs, no fault\n", target.name.c_str(), o.files.size());
    return 0;
  }

  const auto start = std::chrono::steady_clock::now();
  std::vector<Bytes> pool;
  if (target.seeds) pool = target.seeds();
  // This comes before the corpus is loaded, so only the target's own seeds are written out.
  if (!o.write_seeds.empty()) {
    std::filesystem::create_directories(o.write_seeds);
    for (size_t i = 0; i < pool.size(); ++i) {
      std::ofstream out(std::filesystem::path(o.write_seeds) / ("seed-" + std::to_string(i)), std::ios::binary);
      out.write(reinterpret_cast<const char*>(pool[i].data()), static_cast<std::streamsize>(pool[i].size()));
    }
  }
  size_t files = 0;
  for (const auto& dir : o.corpus) {
    if (!std::filesystem::is_directory(dir)) {
      std::fprintf(stderr, "fuzz: %s: no such corpus folder\n", dir.c_str());
      return 2;
    }
    std::vector<std::filesystem::path> paths;
    for (const auto& e : std::filesystem::directory_iterator(dir))
      if (e.is_regular_file()) paths.push_back(e.path());
    // Directory order is unspecified. Sorting gives pool entries stable indices, on which the
    // mutator's choices depend.
    std::sort(paths.begin(), paths.end());
    for (const auto& p : paths) pool.push_back(read_file(p)), ++files;
  }
  if (pool.empty()) pool.emplace_back();
  for (const auto& input : pool) run_one(input);
  size_t large = 0;
  // Large inputs run once each and stay out of the pool, so they are never mutated and do not
  // raise the length cap below.
  if (target.large)
    for (const auto& input : target.large()) run_one(input), ++large;

  size_t largest = 0;
  for (const auto& b : pool) largest = std::max(largest, b.size());
  // With a largest pool entry of 3000 bytes the cap is 12000; with 500 it is 4096, the lower
  // bound.
  Mutator mutator(o.seed, target.dictionary, o.max_len ? o.max_len : std::max<size_t>(4 * largest, 4096));
  // Results are not fed back, so each mutation starts from a seed or a corpus file.
  for (uint64_t i = 0; i < o.runs; ++i) run_one(mutator.mutate(pool));

  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Reached only when no input ended the process. The seed count is the whole pool, corpus files
  // included.
  std::fprintf(stderr,
               "fuzz %s: %zu seeds (%zu files), %zu large + %llu mutations in %.1f s, %llu accepted, no fault; "
               "slowest input %.2f s of its %.0f s limit (%.1f %%, %zu bytes)\n",
               target.name.c_str(), pool.size(), files, large, static_cast<unsigned long long>(o.runs), seconds,
               static_cast<unsigned long long>(g_accepted), slowest.seconds, slowest.limit, 100 * slowest.share,
               slowest.size);
  return 0;
}

}  // namespace vyn_fuzz
