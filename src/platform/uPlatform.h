// What the program asks of the operating system: its own path, environment variables and the user's locale.
#pragma once

#include <cstddef>
#include <locale.h>
#include <optional>
#include <string>

namespace kdn2::platform {

// Opens the null device onto each standard descriptor (0, 1, 2) that is closed (`<&-`, `>&-` of a shell), read-only
// for 0 and write-only for 1 and 2. A descriptor the program opens later would otherwise take the free number and
// get what is meant for the stream: the interrupt pipe read as the script, progress lines written into it. Called
// first in main(), before anything opens a descriptor.
void OpenClosedStandardStreams();

// True when the standard descriptor fd was closed when the program started (it holds the null device since).
bool StandardStreamWasClosed(int fd);

// Full path of the running program file.
std::string GetProgramPath();

// The value of an environment variable, or nothing when it is unset.
std::optional<std::string> GetEnv(const std::string& name);

// Sets an environment variable for this process.
void SetEnv(const std::string& name, const std::string& value);

// The locale name the process runs under (LC_ALL, else LANG), "C" when neither is set.
std::string GetLocaleName();

// The Windows locale id of a locale name such as "ja_JP.UTF-8"; C and POSIX count as en_US (1033), unknown names 0.
int LocaleIdFromName(const std::string& localeName);

// The Windows locale id of the process's locale.
int GetSystemDefaultLCID();

// ISO 639 code of the user-interface language: LANGUAGE, LC_ALL, LC_MESSAGES, then LANG; "en" for C and POSIX.
std::string GetUILanguage();

// The log-in name of the user the process runs as; empty when the system cannot tell.
std::string GetUserName();

// The home folder the password database gives the user who started the process, as ssh, FreeTDS and libpq (where
// HOME is unset) find it: HOME may name another user's folder under sudo. Empty when the database gives none.
std::string GetAccountHome();

// The user's locale (LC_ALL, LANG, ...) for case folding and collation; C.UTF-8 in place of C and POSIX, and
// nullptr only when not even C.UTF-8 can be made. Made once, then shared.
locale_t UserLocale();

// The charset of the user's locale as iconv names it; C and POSIX give "UTF-8".
std::string GetLocaleCharset();

// Readies the heap for a run that builds many small objects and frees few of them before it ends (an ER diagram
// read and drawn): the heap grows in steps of nGrowBytes, on large pages where the system offers them; blocks below
// 32 MiB come from the heap rather than from mappings of their own; freed room stays with the process. Each small
// page costs a fault when first touched, and on a virtual machine a fault can take longer than the work done on the
// page. Only the first call acts.
void PrepareHeapForBulkWork(std::size_t nGrowBytes);

} // namespace kdn2::platform
