// POSIX side of the program's process and locale queries.
#include "platform/uPlatform.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <malloc.h>
#include <pwd.h>
#include <sys/mman.h>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace kdn2::platform {

namespace {

// Bit fd set for each standard descriptor found closed at the start.
std::atomic<unsigned> g_ClosedAtStart{0};

} // namespace

void OpenClosedStandardStreams()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // Without the null device (a bare chroot) nothing can hold the number; the run goes on as it would have.
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened < 0) continue;
        if (opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
        g_ClosedAtStart.fetch_or(1U << fd);
    }
}

bool StandardStreamWasClosed(int fd) { return fd >= 0 && fd <= 2 && (g_ClosedAtStart.load() & (1U << fd)) != 0; }

std::string GetProgramPath()
{
    std::vector<char> buf(4096);
    for (;;) {
        ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return "kdn2cmd";
        if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<size_t>(n));
        buf.resize(buf.size() * 2);
    }
}

std::optional<std::string> GetEnv(const std::string& name)
{
    const char* v = std::getenv(name.c_str());
    if (!v) return std::nullopt;
    return std::string(v);
}

void SetEnv(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }

static std::string FirstSetEnv(std::initializer_list<const char*> names)
{
    for (const char* n : names) {
        const char* v = std::getenv(n);
        if (v && *v) return v;
    }
    return {};
}

std::string GetLocaleName()
{
    std::string name = FirstSetEnv({"LC_ALL", "LANG"});
    return name.empty() ? "C" : name;
}

namespace {
struct LocaleId {
    std::string_view name;
    int id;
};
// Every locale id that a setting derives something from.
constexpr LocaleId kLocaleIds[] = {
    {"ar_SA", 1025}, {"bg_BG", 1026}, {"ca_ES", 1027}, {"zh_TW", 1028}, {"cs_CZ", 1029},  {"da_DK", 1030},
    {"de_DE", 1031}, {"el_GR", 1032}, {"en_US", 1033}, {"es_ES", 1034}, {"fi_FI", 1035},  {"fr_FR", 1036},
    {"he_IL", 1037}, {"hu_HU", 1038}, {"is_IS", 1039}, {"it_IT", 1040}, {"ja_JP", 1041},  {"ko_KR", 1042},
    {"nl_NL", 1043}, {"nb_NO", 1044}, {"no_NO", 1044}, {"pl_PL", 1045}, {"pt_BR", 1046},  {"ro_RO", 1048},
    {"ru_RU", 1049}, {"hr_HR", 1050}, {"sk_SK", 1051}, {"sv_SE", 1053}, {"th_TH", 1054},  {"tr_TR", 1055},
    {"id_ID", 1057}, {"uk_UA", 1058}, {"et_EE", 1061}, {"lv_LV", 1062}, {"lt_LT", 1063},  {"vi_VN", 1066},
    {"zh_CN", 2052}, {"de_CH", 2055}, {"en_GB", 2057}, {"es_MX", 2058}, {"nl_BE", 2067},  {"pt_PT", 2070},
    {"en_AU", 3081}, {"fr_CA", 3084}, {"en_CA", 4105}, {"es_VE", 8202}, {"ar_AE", 14337},
};
} // namespace

int LocaleIdFromName(const std::string& localeName)
{
    // "ja_JP.UTF-8@euro" -> "ja_JP"
    std::string_view base = localeName;
    base = base.substr(0, base.find_first_of(".@"));
    if (base.empty() || base == "C" || base == "POSIX") return 1033;
    for (const auto& e : kLocaleIds)
        if (e.name == base) return e.id;
    return 0;
}

int GetSystemDefaultLCID() { return LocaleIdFromName(GetLocaleName()); }

std::string GetUILanguage()
{
    std::string name = FirstSetEnv({"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"});
    // LANGUAGE may hold a priority list "ja:en"; the first entry rules.
    name = name.substr(0, name.find(':'));
    std::string lang = name.substr(0, name.find_first_of("_.@"));
    if (lang.empty() || lang == "C" || lang == "POSIX") return "en";
    return lang;
}

std::string GetUserName()
{
    std::vector<char> buf(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buf.data(), buf.size(), &found) != 0 || !found || !found->pw_name) return {};
    return found->pw_name;
}

std::string GetAccountHome()
{
    std::vector<char> buf(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buf.data(), buf.size(), &found) != 0 || !found || !found->pw_dir) return {};
    return found->pw_dir;
}

locale_t UserLocale()
{
    // The C and POSIX locales count as UTF-8: text here is UTF-8 unless the user chose another charset, and their
    // ASCII-only rules would leave every non-ASCII letter unfolded.
    static const locale_t loc = [] {
        locale_t l = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(nullptr));
        if (l) {
            const std::string_view codeset = nl_langinfo_l(CODESET, l);
            if (codeset.empty() || codeset == "ANSI_X3.4-1968" || codeset == "ASCII") {
                freelocale(l);
                l = nullptr;
            }
        }
        if (!l) l = newlocale(LC_ALL_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        return l;
    }();
    return loc;
}

std::string GetLocaleCharset()
{
    const locale_t loc = UserLocale();
    return loc ? nl_langinfo_l(CODESET, loc) : "UTF-8";
}

void PrepareHeapForBulkWork(std::size_t nGrowBytes)
{
    static bool prepared = false;
    if (prepared) return;
    prepared = true;
    // A block freed above the mapping threshold goes back to the system and its pages fault again when the next
    // block of that size arrives; room trimmed off the heap's top does the same.
    constexpr int kMappingThreshold = 32 << 20;
    mallopt(M_MMAP_THRESHOLD, kMappingThreshold);
    mallopt(M_TRIM_THRESHOLD, 2 * kMappingThreshold);
    mallopt(M_TOP_PAD, static_cast<int>(nGrowBytes));
    // Grows the heap once now, so that the whole step can be advised before any of it is touched.
    auto* const before = static_cast<char*>(sbrk(0));
    if (void* probe = std::malloc(std::size_t{1} << 20)) std::free(probe);
    auto* const after = static_cast<char*>(sbrk(0));
    if (before == reinterpret_cast<char*>(-1) || after <= before) return;
    constexpr uintptr_t kLarge = uintptr_t{2} << 20;
    const auto begin = (reinterpret_cast<uintptr_t>(before) + kLarge - 1) & ~(kLarge - 1);
    const auto end = reinterpret_cast<uintptr_t>(after) & ~(kLarge - 1);
    // Only advice: where the system has no large pages the heap is filled in small ones.
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

} // namespace kdn2::platform
