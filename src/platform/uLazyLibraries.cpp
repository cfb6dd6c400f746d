// Loading of the libraries whose functions go through the slots written by lazy_stubs.sh.
#include "platform/uLazyLibraries.h"

#include <dlfcn.h>

#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/uSanitizer.h"

#if defined(KDN2_LEAK_CHECKED)
// The libraries loaded here that have thread-local variables (libfbclient, libssh, libjpeg) get them in dynamic TLS
// blocks, which glibc mallocs. The sanitizer runtimes of GCC up to 13 and LLVM up to 16 intercept __tls_get_addr and
// take a block that starts 16 bytes into a page for one of glibc 2.19 to 2.24, which kept the block's place and
// size in the 16 bytes before it; from glibc 2.25 on those bytes belong to the allocator, so the leak check at exit
// scans a range made of them and its tracer dies of SIGSEGV ("LeakSanitizer has encountered a fatal error") when
// malloc happened to place a block there. Without the interception the blocks are ordinary heap blocks that the
// thread's TLS points to, and the leak check still sees what they hold.
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
#endif

// The tables of the generated file.
extern "C" {
extern const char* const kdn2_lazy_libraries[];
extern const unsigned kdn2_lazy_library_count;
extern const unsigned kdn2_lazy_count;
extern const std::uint8_t kdn2_lazy_library_of[];
extern const char kdn2_lazy_names[];
extern const std::uint32_t kdn2_lazy_name_at[];
extern void* kdn2_lazy_slots[];
void* kdn2_lazy_resolve(std::uint64_t index);
}

namespace kdn2::platform {
namespace {

std::mutex& LoaderMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::vector<void*>& Handles()
{
    static std::vector<void*> handles(kdn2_lazy_library_count, nullptr);
    return handles;
}

// Why the last library could not be loaded, for the function that raises it in place of the call.
thread_local std::string t_sLoadError;

int LibraryIndex(const std::string& sName)
{
    for (unsigned i = 0; i < kdn2_lazy_library_count; ++i) {
        const std::string soname = kdn2_lazy_libraries[i];
        if (sName == soname || soname.starts_with(sName + ".so")) return static_cast<int>(i);
    }
    return -1;
}

// Loads library number nLib and fills the slots of all its functions at once, so that no later call of one of
// them (from another thread, or from a signal handler) ever comes back here. Under the loader mutex.
std::string LoadLocked(unsigned nLib)
{
    void*& handle = Handles()[nLib];
    if (handle) return {};
    void* loaded = dlopen(kdn2_lazy_libraries[nLib], RTLD_LAZY | RTLD_GLOBAL);
    if (!loaded) {
        const char* reason = dlerror();
        return std::string("Cannot load the library ") + kdn2_lazy_libraries[nLib] + ": " +
               (reason ? reason : "unknown reason") + ".";
    }
    for (unsigned i = 0; i < kdn2_lazy_count; ++i) {
        if (kdn2_lazy_library_of[i] != nLib) continue;
        // A name the installed library lacks keeps its slot empty: calling it comes back here and raises.
        if (void* function = dlsym(loaded, kdn2_lazy_names + kdn2_lazy_name_at[i]))
            __atomic_store_n(&kdn2_lazy_slots[i], function, __ATOMIC_RELEASE);
    }
    handle = loaded;
    return {};
}

// Stands in for a function whose library could not be loaded: the caller's call ends in the exception. It is
// entered by a jump with the caller's return address on the stack, as the function itself would be.
[[noreturn]] void RaiseLoadError() { throw std::runtime_error(t_sLoadError); }

} // namespace

void LoadLazyLibrary(const std::string& sName)
{
    const int nLib = LibraryIndex(sName);
    if (nLib < 0)
        throw std::runtime_error("Cannot load the library " + sName + ": it is not a library of the program.");
    std::string error;
    {
        std::lock_guard lock(LoaderMutex());
        error = LoadLocked(static_cast<unsigned>(nLib));
    }
    if (!error.empty()) throw std::runtime_error(error);
}

bool LazyLibraryLoaded(const std::string& sName)
{
    const int nLib = LibraryIndex(sName);
    std::lock_guard lock(LoaderMutex());
    return nLib >= 0 && Handles()[static_cast<unsigned>(nLib)] != nullptr;
}

} // namespace kdn2::platform

// The function the first call of a lazily loaded function comes to: the address to go on to.
extern "C" void* kdn2_lazy_resolve(std::uint64_t index)
{
    using namespace kdn2::platform;
    std::string error;
    {
        std::lock_guard lock(LoaderMutex());
        error = LoadLocked(kdn2_lazy_library_of[index]);
    }
    if (error.empty()) {
        if (void* function = __atomic_load_n(&kdn2_lazy_slots[index], __ATOMIC_ACQUIRE)) return function;
        error = std::string("The library ") + kdn2_lazy_libraries[kdn2_lazy_library_of[index]] + " has no function " +
                (kdn2_lazy_names + kdn2_lazy_name_at[index]) + ".";
    }
    t_sLoadError = std::move(error);
    return reinterpret_cast<void*>(&RaiseLoadError);
}

// Entered by a jump from an entry point whose slot is empty, the function's number pushed above the caller's
// return address. Every register that can carry arguments (and %al, the vector count of a variadic call) is
// kept across the resolver, then the call goes on to the function as if it had been called directly.
asm(R"(
    .text
    .p2align 4
    .globl kdn2_lazy_first_call
    .hidden kdn2_lazy_first_call
    .type kdn2_lazy_first_call, @function
kdn2_lazy_first_call:
    pushq %rbp
    movq %rsp, %rbp
    pushq %rdi
    pushq %rsi
    pushq %rdx
    pushq %rcx
    pushq %r8
    pushq %r9
    pushq %rax
    andq $-16, %rsp
    subq $128, %rsp
    movdqa %xmm0, 0(%rsp)
    movdqa %xmm1, 16(%rsp)
    movdqa %xmm2, 32(%rsp)
    movdqa %xmm3, 48(%rsp)
    movdqa %xmm4, 64(%rsp)
    movdqa %xmm5, 80(%rsp)
    movdqa %xmm6, 96(%rsp)
    movdqa %xmm7, 112(%rsp)
    movq 8(%rbp), %rdi
    call kdn2_lazy_resolve
    movq %rax, %r11
    movdqa 0(%rsp), %xmm0
    movdqa 16(%rsp), %xmm1
    movdqa 32(%rsp), %xmm2
    movdqa 48(%rsp), %xmm3
    movdqa 64(%rsp), %xmm4
    movdqa 80(%rsp), %xmm5
    movdqa 96(%rsp), %xmm6
    movdqa 112(%rsp), %xmm7
    leaq -56(%rbp), %rsp
    popq %rax
    popq %r9
    popq %r8
    popq %rcx
    popq %rdx
    popq %rsi
    popq %rdi
    popq %rbp
    addq $8, %rsp
    jmpq *%r11
    .size kdn2_lazy_first_call, .-kdn2_lazy_first_call
)");
