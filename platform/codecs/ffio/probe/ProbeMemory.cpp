#include "platform/codecs/ffio/probe/ProbeMemory.h"

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

#include "platform/codecs/ffio/ProbeWire.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define VELMOR_SANITIZER_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VELMOR_SANITIZER_ALLOCATOR 1
#endif

namespace velmor::ffio::probe {
namespace {

// Bytes held, and the most that may be; signed, so that a block freed that was counted before
// the count began cannot wrap it.
constinit std::atomic<int64_t> Held{0};
constinit std::atomic<int64_t> Limit{INT64_MAX};

// Told to the program as well: where the system reaps the helper, its exit status is lost.
[[noreturn]] void Over() {
  const int32_t Code = kExitOverBudget;
  [[maybe_unused]] const ssize_t N = ::write(kResultFd, &Code, sizeof Code);
  ::_exit(kExitOverBudget);
}

// Resident pages, read without allocating (this runs inside the allocator); -1 when unknown.
int64_t ResidentBytes() {
  const int Fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (Fd < 0) return -1;
  char Text[128];
  const ssize_t N = ::read(Fd, Text, sizeof Text - 1);
  ::close(Fd);
  if (N <= 0) return -1;
  // Size, then resident, in pages.
  int64_t Pages = 0;
  ssize_t At = 0;
  while (At < N && Text[At] != ' ') ++At;
  for (++At; At < N && Text[At] >= '0' && Text[At] <= '9'; ++At) Pages = Pages * 10 + (Text[At] - '0');
  return Pages * ::sysconf(_SC_PAGESIZE);
}

// The resident size beside the count: what blocks hold is not all the heap takes (aligned
// blocks leave gaps, small ones have headers), so it is looked at after every kLookEvery bytes
// handed out.
constexpr int64_t kLookEvery = 256 * 1024;
constinit std::atomic<int64_t> ResidentLimit{INT64_MAX};
constinit std::atomic<int64_t> SinceLook{0};

void Look() {
  if (ResidentLimit.load(std::memory_order_relaxed) == INT64_MAX) return;
  const int64_t Now = ResidentBytes();
  if (Now >= 0 && Now > ResidentLimit.load(std::memory_order_relaxed)) Over();
}

void Add(int64_t ABytes) {
  if (Held.fetch_add(ABytes, std::memory_order_relaxed) + ABytes > Limit.load(std::memory_order_relaxed)) Over();
  if (ABytes > 0 && SinceLook.fetch_add(ABytes, std::memory_order_relaxed) + ABytes >= kLookEvery) {
    SinceLook = 0;
    Look();
  }
}

// Asked for before it is taken: nothing is reserved past the limit.
[[maybe_unused]] void Want(size_t ABytes) {
  if (ABytes > uint64_t(INT64_MAX) ||
      Held.load(std::memory_order_relaxed) + int64_t(ABytes) > Limit.load(std::memory_order_relaxed))
    Over();
}

}  // namespace

void LimitMemory(uint64_t ABytes) {
  const auto Plus = [&](int64_t ANow) {
    return ANow < 0 || ABytes > uint64_t(INT64_MAX - ANow) ? INT64_MAX : ANow + int64_t(ABytes);
  };
  Limit = Plus(Held.load());
#ifndef VELMOR_SANITIZER_ALLOCATOR
  // A sanitizer's allocator keeps freed blocks resident, and its shadow grows with the heap:
  // there the count alone bounds it.
  ResidentLimit = Plus(ResidentBytes());
#endif
}

}  // namespace velmor::ffio::probe

using velmor::ffio::probe::Add;
using velmor::ffio::probe::Want;

#ifdef VELMOR_SANITIZER_ALLOCATOR
// The sanitizer's allocator serves every allocation: it tells of each one.
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t), void (*)(const volatile void*));
size_t __sanitizer_get_allocated_size(const volatile void*);
}

namespace {
void Taken(const volatile void* P, size_t N) {
  if (P) Add(int64_t(N));
}
void Given(const volatile void* P) {
  if (P) Add(-int64_t(__sanitizer_get_allocated_size(P)));
}
[[maybe_unused]] const int kHooked = __sanitizer_install_malloc_and_free_hooks(Taken, Given);
}  // namespace

#else
// glibc's allocator under the allocation functions' own names, which the libraries' calls reach.
extern "C" {
void* __libc_malloc(size_t);
void __libc_free(void*);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void* __libc_valloc(size_t);
void* __libc_pvalloc(size_t);
}

namespace {
void* Counted(void* P) {
  if (P) Add(int64_t(malloc_usable_size(P)));
  return P;
}
}  // namespace

extern "C" {

void* malloc(size_t N) {
  Want(N);
  return Counted(__libc_malloc(N));
}

void free(void* P) {
  if (!P) return;
  Add(-int64_t(malloc_usable_size(P)));
  __libc_free(P);
}

void* calloc(size_t N, size_t Each) {
  size_t Bytes = 0;
  if (__builtin_mul_overflow(N, Each, &Bytes)) {
    errno = ENOMEM;
    return nullptr;
  }
  Want(Bytes);
  return Counted(__libc_calloc(N, Each));
}

void* realloc(void* P, size_t N) {
  if (!P) return malloc(N);
  const int64_t Before = int64_t(malloc_usable_size(P));
  if (N > size_t(Before)) Want(N - size_t(Before));
  void* Q = __libc_realloc(P, N);
  if (Q || N == 0) Add(-Before);
  return Counted(Q);
}

void* reallocarray(void* P, size_t N, size_t Each) {
  size_t Bytes = 0;
  if (__builtin_mul_overflow(N, Each, &Bytes)) {
    errno = ENOMEM;
    return nullptr;
  }
  return realloc(P, Bytes);
}

void* memalign(size_t Align, size_t N) {
  Want(N);
  return Counted(__libc_memalign(Align, N));
}

void* aligned_alloc(size_t Align, size_t N) { return memalign(Align, N); }

int posix_memalign(void** Out, size_t Align, size_t N) {
  if (Align < sizeof(void*) || (Align & (Align - 1)) != 0) return EINVAL;
  void* P = memalign(Align, N);
  if (!P) return ENOMEM;
  *Out = P;
  return 0;
}

void* valloc(size_t N) {
  Want(N);
  return Counted(__libc_valloc(N));
}

void* pvalloc(size_t N) {
  Want(N);
  return Counted(__libc_pvalloc(N));
}

}  // extern "C"
#endif
