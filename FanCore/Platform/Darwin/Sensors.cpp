/*
 * Reads the Mac's thermal pressure, GPU load, power source and CPU counters from system
 * interfaces. Thermal pressure takes two steps: thermalRegister obtains a token, which
 * thermalState then uses to fetch the current value. The other functions stand alone and return an
 * absent value when their system call fails.
 */
#include "FanCore/Platform/Machine.h"

#include <CoreFoundation/CoreFoundation.h>
#include <IOKit/IOKitLib.h>
#include <IOKit/ps/IOPowerSources.h>
#include <algorithm>
#include <mach/mach.h>
#include <notify.h>

namespace platform {

// Writes the token only on success; otherwise the caller's value stays as it was and the returned
// status tells why.
int32_t thermalRegister(int32_t* token) {
    int registered = 0;
    const uint32_t status =
        notify_register_check("com.apple.system.thermalpressurelevel", &registered);
    if (status == NOTIFY_STATUS_OK) *token = registered;
    return static_cast<int32_t>(status);
}

int32_t thermalState(int32_t token, uint64_t* state) {
    uint64_t value = 0;
    const uint32_t status = notify_get_state(token, &value);
    if (status == NOTIFY_STATUS_OK) *state = value;
    return static_cast<int32_t>(status);
}

std::optional<std::vector<double>> gpuUtilizations() {
    io_iterator_t devices = IO_OBJECT_NULL;
    // IOServiceGetMatchingServices takes over the matching dictionary.
    if (IOServiceGetMatchingServices(kIOMainPortDefault, IOServiceMatching("IOAccelerator"),
                                     &devices) != KERN_SUCCESS)
        return std::nullopt;
    // An empty list means that no accelerator reported a number, unlike the absent result of a
    // failed lookup. Devices without one are skipped, so positions do not identify devices.
    std::vector<double> values;
    while (const io_registry_entry_t device = IOIteratorNext(devices)) {
        const CFTypeRef statistics = IORegistryEntryCreateCFProperty(
            device, CFSTR("PerformanceStatistics"), kCFAllocatorDefault, 0);
        if (statistics) {
            if (CFGetTypeID(statistics) == CFDictionaryGetTypeID()) {
                // Borrowed from the dictionary: it is not released itself and is valid only until
                // `statistics` is.
                const CFTypeRef entry = CFDictionaryGetValue(
                    static_cast<CFDictionaryRef>(statistics), CFSTR("Device Utilization %"));
                double value = 0;
                // A lossy conversion still leaves the nearest double.
                if (entry && CFGetTypeID(entry) == CFNumberGetTypeID()) {
                    CFNumberGetValue(static_cast<CFNumberRef>(entry), kCFNumberDoubleType, &value);
                    values.push_back(value);
                }
            }
            CFRelease(statistics);
        }
        IOObjectRelease(device);
    }
    IOObjectRelease(devices);
    return values;
}

std::optional<std::string> providingPowerSource() {
    const CFTypeRef info = IOPSCopyPowerSourcesInfo();
    if (!info) return std::nullopt;
    std::optional<std::string> type;
    // The type belongs to `info`: copy it out before releasing that.
    if (const CFStringRef source = IOPSGetProvidingPowerSourceType(info)) {
        // The largest UTF-8 size the string could need, plus one byte for the NUL that
        // CFStringGetCString writes.
        const CFIndex size =
            CFStringGetMaximumSizeForEncoding(CFStringGetLength(source), kCFStringEncodingUTF8) + 1;
        std::string buffer(static_cast<size_t>(size), '\0');
        if (CFStringGetCString(source, buffer.data(), size, kCFStringEncodingUTF8))
            type = buffer.c_str();
    }
    CFRelease(info);
    return type;
}

std::optional<std::vector<uint32_t>> cpuTicks() {
    // One send right for the process's life; asking anew every second would
    // add a reference each time.
    static const host_t host = mach_host_self();
    natural_t cpus = 0;
    processor_info_array_t info = nullptr;
    mach_msg_type_number_t count = 0;
    if (host_processor_info(host, PROCESSOR_CPU_LOAD_INFO, &cpus, &info, &count) != KERN_SUCCESS ||
        !info)
        return std::nullopt;
    // processor_cpu_load_info: CPU_STATE_MAX counters per CPU in the order
    // user, system, idle, nice.
    const size_t used = std::min<size_t>(count, static_cast<size_t>(cpus) * CPU_STATE_MAX);
    // With eight CPUs this is 8 * 4 = 32 counters, unless the kernel returned fewer.
    std::vector<uint32_t> ticks(used);
    for (size_t i = 0; i < used; ++i)
        ticks[i] = static_cast<uint32_t>(info[i]);
    // The kernel placed the array in this process's memory, so each call must give it back, sized
    // by the full `count` rather than `used`.
    vm_deallocate(mach_task_self(), reinterpret_cast<vm_address_t>(info),
                  static_cast<vm_size_t>(count) * sizeof(integer_t));
    return ticks;
}

} // namespace platform
