// The cores this process may use: its affinity mask and its control groups' CPU quota.
#include "support/cores.hpp"

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace corvane {

namespace {

// The quota of one cgroup v2 group's cpu.max ("max 100000" or "150000 100000"): cores, rounded
// up; 0 when it sets none or cannot be read.
unsigned cpu_max_quota(const std::string& path) {
    std::ifstream in(path);
    std::string quota;
    double period = 0.0;
    if (!(in >> quota >> period) || quota == "max" || !(period > 0.0)) return 0;
    char* end = nullptr;
    const double q = std::strtod(quota.c_str(), &end);
    if (end == quota.c_str() || !(q > 0.0)) return 0;
    return static_cast<unsigned>(std::max(1.0, std::ceil(q / period)));
}

// The smallest quota of the process's control groups (v2: its group and every parent up to the
// root; v1: the cpu controller's group), 0 when none sets one.
unsigned cgroup_quota() {
    unsigned best = 0;
    auto take = [&](unsigned q) {
        if (q > 0 && (best == 0 || q < best)) best = q;
    };
    std::ifstream groups("/proc/self/cgroup");
    std::string line;
    while (std::getline(groups, line)) {
        // "hierarchy-id:controllers:path"
        const auto first = line.find(':');
        const auto second = first == std::string::npos ? std::string::npos : line.find(':', first + 1);
        if (second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        std::string path = line.substr(second + 1);
        if (controllers.empty()) {  // v2
            for (;;) {
                take(cpu_max_quota("/sys/fs/cgroup" + (path == "/" ? std::string() : path) + "/cpu.max"));
                if (path.empty() || path == "/") break;
                const auto slash = path.rfind('/');
                path = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
            }
        } else if (("," + controllers + ",").find(",cpu,") != std::string::npos) {  // v1
            for (const std::string root : {"/sys/fs/cgroup/cpu", "/sys/fs/cgroup/cpu,cpuacct"}) {
                for (const std::string& group : {root + path, root}) {
                    std::ifstream q(group + "/cpu.cfs_quota_us"), p(group + "/cpu.cfs_period_us");
                    double quota = 0.0, period = 0.0;
                    if ((q >> quota) && (p >> period) && quota > 0.0 && period > 0.0)
                        take(static_cast<unsigned>(std::max(1.0, std::ceil(quota / period))));
                }
            }
        }
    }
    return best;
}

}  // namespace

unsigned available_cores() {
    unsigned cores = 0;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) cores = static_cast<unsigned>(CPU_COUNT(&set));
    if (cores == 0) cores = std::thread::hardware_concurrency();
    const unsigned quota = cgroup_quota();
    if (quota > 0 && (cores == 0 || quota < cores)) cores = quota;
    return std::max(1u, cores);
}

}  // namespace corvane
