#include "lorva/telemetry/time_text.hpp"

#include <cstdio>
#include <ctime>

namespace lorva::telemetry {
namespace {

std::string date_time(std::chrono::sys_seconds s) {
    std::time_t t = s.time_since_epoch().count();
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[80];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

}  // namespace

std::string utc_event_time(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    auto ns = duration_cast<nanoseconds>(t.time_since_epoch());
    auto secs = floor<seconds>(ns);
    long long frac = (ns - secs).count();  // 0 … 999,999,999
    std::string out = date_time(sys_seconds(secs));
    char buf[32];
    if (frac == 0) {
    } else if (frac % 1'000'000 == 0) {
        std::snprintf(buf, sizeof buf, ".%03lld", frac / 1'000'000);
        out += buf;
    } else if (frac % 1'000 == 0) {
        std::snprintf(buf, sizeof buf, ".%06lld", frac / 1'000);
        out += buf;
    } else {
        std::snprintf(buf, sizeof buf, ".%09lld", frac);
        out += buf;
    }
    return out + "+00:00";
}

std::string utc_seconds_z(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    return date_time(floor<seconds>(t)) + "Z";
}

}  // namespace lorva::telemetry
