// The cores this process may use, for the calculations that share their work among threads.
#pragma once

namespace corvane {

// The CPUs of the process's affinity mask (sched_getaffinity), lowered to the CPU quota of its
// control groups (cgroup v2 cpu.max of its group and each parent, or v1 cpu.cfs_quota_us /
// cpu.cfs_period_us), rounded up; at least 1.
unsigned available_cores();

}  // namespace corvane
