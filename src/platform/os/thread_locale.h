// unixODBC converts the text of a driver without the wide API (libsqliteodbc)
// to the character set of the calling thread's locale, which it looks up when
// the connection handle is allocated; under the C locale that a library gets
// by default every non-ASCII character is lost. Such drivers take UTF-8.
#pragma once

namespace tessorin::platform {

// The calling thread reads characters as UTF-8 for one scope; the thread's own
// locale comes back after it. The host's process-wide locale is never touched.
class Utf8ThreadLocale {
public:
    Utf8ThreadLocale() noexcept;
    Utf8ThreadLocale(const Utf8ThreadLocale &) = delete;
    Utf8ThreadLocale &operator=(const Utf8ThreadLocale &) = delete;
    ~Utf8ThreadLocale();

private:
    void *utf8_ = nullptr;
    void *previous_ = nullptr;
};

}  // namespace tessorin::platform
