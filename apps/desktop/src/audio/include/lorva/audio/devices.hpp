// The device services around capture: the device lists the audio settings
// page shows, the user's preferred microphone (in memory only), listeners
// for changes of the sound server's devices, and whether any application
// records from an input device.
//
// A device's name is the description the sound server gives it ("Built-in
// Audio Analog Stereo"), which is also its id towards the pages. Inputs are
// the server's sources without the monitors of its outputs.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lorva/error.hpp"
#include "lorva/pulse/pulse.hpp"

namespace lorva::audio {

struct DeviceInfo {
    std::string id;  // equal to the name
    std::string name;
    bool is_default = false;  // the name is the server's default of this direction
};

struct AudioDevices {
    std::vector<DeviceInfo> inputs;
    std::vector<DeviceInfo> outputs;
};

// The server's devices in its own order. Fails with "input devices" or
// "output devices" (the cause is logged), never with a partial list.
// Blocks up to a few seconds on an unresponsive server; not for the main
// thread.
Result<AudioDevices> list_audio_devices();

// The microphone the user chose, or none for the server's default. Any thread.
std::optional<std::string> preferred_input_device();
// An empty text counts as none. Logged "preferred microphone". Any thread.
void set_preferred_input_device(std::optional<std::string> device);

// Whether some application (this one included) records from a source that is
// not a monitor. Every failure reads as false. Blocks up to about 2 s.
bool any_input_in_use();

// What a listener watches.
enum class DeviceProperty : uint8_t {
    DefaultInput,  // the server's default source changed (object: kServerObject)
    DeviceAlive,   // the source went away, or the server did (object: source index)
    SampleRate,    // the source's sample rate changed (object: source index)
};

// The object of DefaultInput listeners: the server itself.
inline constexpr uint32_t kServerObject = 0xFFFFFFFEu;
// No object at all (the server's "invalid index"); nothing can watch it.
inline constexpr uint32_t kNoObject = 0xFFFFFFFFu;

// One registered listener; it calls its callback, with no arguments and on
// the process's device-watch thread, for each change of its property, until
// it is destroyed. Destroying it unregisters it: a change reported after that
// does nothing. Callbacks run outside every lock of the registry, so they
// may add or destroy listeners themselves.
class DeviceListener {
public:
    // None for kNoObject (without taking a token) and when the process's
    // watcher connection cannot be opened by `deadline` (logged). The first
    // listener opens that connection; it lives for the rest of the process
    // and is reopened by a later registration after the server went away.
    static std::optional<DeviceListener> add(uint32_t object, DeviceProperty property, std::function<void()> callback,
                                             pulse::Deadline deadline);

    ~DeviceListener();
    DeviceListener(DeviceListener&& other) noexcept;
    DeviceListener& operator=(DeviceListener&& other) noexcept;
    DeviceListener(const DeviceListener&) = delete;
    DeviceListener& operator=(const DeviceListener&) = delete;

    uint64_t token() const { return token_; }
    uint32_t object() const { return object_; }
    DeviceProperty property() const { return property_; }

private:
    DeviceListener(uint64_t token, uint32_t object, DeviceProperty property)
        : token_(token), object_(object), property_(property) {}
    uint64_t token_ = 0;  // 0 once moved from
    uint32_t object_ = kNoObject;
    DeviceProperty property_ = DeviceProperty::DefaultInput;
};

}  // namespace lorva::audio
