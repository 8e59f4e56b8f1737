// Runs a scope under a given TZ rule and restores the process's own at its end (tests may
// set the environment; the library never reads it).
#pragma once

#include <cstdlib>
#include <ctime>
#include <string>

namespace wz::test {

class ZoneScope {
  public:
    explicit ZoneScope(const char* zone) {
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ZoneScope() {
        if (saved_) {
            setenv("TZ", saved_zone_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    ZoneScope(const ZoneScope&) = delete;
    ZoneScope& operator=(const ZoneScope&) = delete;

  private:
    const char* env_ = std::getenv("TZ");
    bool saved_ = env_ != nullptr;
    std::string saved_zone_ = env_ != nullptr ? env_ : "";
};

}  // namespace wz::test
