// The front of the device calls: every call checks that it is not made from inside a notice,
// its handle, its header record's size and the installed fault hooks, then hands over to the
// device object (audio/devices.h).
#include "audio/device_calls.h"

#include <memory>
#include <mutex>
#include <unordered_map>

#include "audio/device_faults.h"
#include "audio/devices.h"
#include "audio/driver_registry.h"
#include "audio/format.h"
#include "audio/notice_thread.h"

namespace audio {
namespace {

// The open handles of one kind. A call holds its device through a shared reference, so a
// close on another thread cannot free it under the call.
template <class Device>
class HandleTable {
 public:
  static HandleTable& Get() {
    static auto* table = new HandleTable;  // never destroyed: notices may run during exit
    return *table;
  }
  // The handle given to the caller is the device's own address, taken before the pointer is moved
  // into the map. The table's reference keeps the device alive until Remove.
  Device* Add(std::shared_ptr<Device> device) {
    std::lock_guard lock(mutex_);
    Device* h = device.get();
    devices_.emplace(h, std::move(device));
    return h;
  }
  // Only compares the handle with the map's keys and never dereferences it, so a null or already
  // closed handle yields null here instead of a crash. The returned copy keeps the device alive
  // after the lock is released.
  std::shared_ptr<Device> Find(Device* h) {
    std::lock_guard lock(mutex_);
    auto it = devices_.find(h);
    return it == devices_.end() ? nullptr : it->second;
  }
  // Finding and erasing happen under one lock, so when two closes race for a handle, one gets the
  // device and the other gets null.
  std::shared_ptr<Device> Remove(Device* h) {
    std::lock_guard lock(mutex_);
    auto it = devices_.find(h);
    if (it == devices_.end()) return nullptr;
    std::shared_ptr<Device> d = std::move(it->second);
    devices_.erase(it);
    return d;
  }

 private:
  std::mutex mutex_;  // guards devices_
  std::unordered_map<Device*, std::shared_ptr<Device>> devices_;
};

// With no hooks installed this returns MMSYSERR_NOERROR, which is 0, so the callers' `if (MMRESULT
// r = ...)` falls through to the device.
MMRESULT InjectedFault(DeviceCall call) {
  DeviceFaults* faults = InstalledDeviceFaults();
  return faults ? faults->Intercept(call) : MMSYSERR_NOERROR;
}

// Runs `fn` on the device behind the handle. The table's lock is released once Find returns, so a
// slow device call does not hold up calls on other devices. The order decides which error wins: a
// call from a notice first, then a bad handle, then an injected fault, so a fault is consulted
// only for a call that has a device to go to.
template <class Device, class Fn>
MMRESULT WithDevice(Device* h, DeviceCall call, Fn fn, bool allowedInNotice = false) {
  if (InNotice() && !allowedInNotice) return MMSYSERR_HANDLEBUSY;
  std::shared_ptr<Device> d = HandleTable<Device>::Get().Find(h);
  if (!d) return MMSYSERR_INVALHANDLE;
  if (MMRESULT r = InjectedFault(call)) return r;
  return fn(*d);
}

// As WithDevice, with the header checked between the handle and the fault. The size must match the
// record exactly: a MIDIHDR call that passes sizeof(WAVEHDR) fails with MMSYSERR_INVALPARAM when
// the two sizes differ. Only the pointer and the size are looked at here; the header's contents
// are left to the device.
template <class Device, class Hdr, class Fn>
MMRESULT WithHeader(Device* h, Hdr* hdr, UINT cbHdr, DeviceCall call, Fn fn,
                    bool allowedInNotice = false) {
  if (InNotice() && !allowedInNotice) return MMSYSERR_HANDLEBUSY;
  std::shared_ptr<Device> d = HandleTable<Device>::Get().Find(h);
  if (!d) return MMSYSERR_INVALHANDLE;
  if (hdr == nullptr || cbHdr != sizeof(Hdr)) return MMSYSERR_INVALPARAM;
  if (MMRESULT r = InjectedFault(call)) return r;
  return fn(*d, hdr);
}

// The handle is looked up first without removing it, so an injected fault leaves the device open
// and the caller can close it again. Once removed, the handle is unknown to new calls, while a
// call already under way keeps its own reference and the device is freed when the last one goes.
// Close runs outside the table's lock.
template <class Device>
MMRESULT CloseDevice(Device* h, DeviceCall call) {
  if (InNotice()) return MMSYSERR_HANDLEBUSY;
  if (!HandleTable<Device>::Get().Find(h)) return MMSYSERR_INVALHANDLE;
  if (MMRESULT r = InjectedFault(call)) return r;
  std::shared_ptr<Device> d = HandleTable<Device>::Get().Remove(h);
  if (!d) return MMSYSERR_INVALHANDLE;  // closed meanwhile on another thread
  d->Close();
  return MMSYSERR_NOERROR;
}

// The bits in 0x70000 select the kind of callback, and only none or a function is taken, so
// CALLBACK_WINDOW gives MMSYSERR_INVALFLAG. Beside them only WAVE_FORMAT_QUERY may be set; an open
// that has no query must refuse that flag itself, as midiStreamOpen does.
MMRESULT CheckOpenFlags(DWORD flags, DWORD_PTR callback) {
  const DWORD kind = flags & 0x70000;
  if (kind != CALLBACK_NULL && kind != CALLBACK_FUNCTION) return MMSYSERR_INVALFLAG;
  if (flags & ~(0x70000 | WAVE_FORMAT_QUERY)) return MMSYSERR_INVALFLAG;
  if (kind == CALLBACK_FUNCTION && callback == 0) return MMSYSERR_INVALPARAM;
  return MMSYSERR_NOERROR;
}

// What the wave opens share: flags, device id and the format record.
MMRESULT CheckWaveOpen(UINT deviceId, const WAVEFORMATEX* format, DWORD_PTR callback,
                       DWORD flags, PcmLayout& layout) {
  // The first failed check decides the error: bad flags hide a bad device id, and both hide a null
  // format. `layout` may be used only when the result is MMSYSERR_NOERROR.
  if (MMRESULT r = CheckOpenFlags(flags, callback)) return r;
  // One device is addressable, either as 0 or through the mapper; an id of 1 is refused however
  // many devices the driver counts.
  if (deviceId != WAVE_MAPPER && deviceId != 0) return MMSYSERR_BADDEVICEID;
  if (format == nullptr) return MMSYSERR_INVALPARAM;
  return ParseFormat(*format, layout);
}

}  // namespace

// Wave input.

UINT waveInGetNumDevs() { return CurrentDriver().InputDeviceCount(); }

MMRESULT waveInOpen(HWAVEIN* phwi, UINT deviceId, const WAVEFORMATEX* format,
                    DWORD_PTR callback, DWORD_PTR instance, DWORD flags) {
  // An open has no handle yet and so does not pass through WithDevice; it has to refuse calls from
  // a notice itself.
  if (InNotice()) return MMSYSERR_HANDLEBUSY;
  PcmLayout layout;
  if (MMRESULT r = CheckWaveOpen(deviceId, format, callback, flags, layout)) return r;
  Driver& driver = CurrentDriver();
  // A query creates no device and writes no handle, so it is answered before `phwi` is checked and
  // may pass null there. It has a fault of its own, which lets a query fail while a real open
  // succeeds.
  if (flags & WAVE_FORMAT_QUERY) {
    if (MMRESULT r = InjectedFault(DeviceCall::WaveInQuery)) return r;
    return driver.QueryInput(layout);
  }
  if (phwi == nullptr) return MMSYSERR_INVALPARAM;
  if (MMRESULT r = InjectedFault(DeviceCall::WaveInOpen)) return r;
  auto device = std::make_shared<WaveInDevice>(layout, callback, instance);
  // The device enters the table only after it has opened. On failure the local reference frees it
  // and `*phwi` stays as it was.
  if (MMRESULT r = device->Open(driver)) return r;
  *phwi = HandleTable<WaveInDevice>::Get().Add(std::move(device));
  return MMSYSERR_NOERROR;
}

MMRESULT waveInClose(HWAVEIN hwi) { return CloseDevice(hwi, DeviceCall::WaveInClose); }

MMRESULT waveInPrepareHeader(HWAVEIN hwi, WAVEHDR* hdr, UINT cbHdr) {
  return WithHeader(hwi, hdr, cbHdr, DeviceCall::WaveInPrepareHeader,
                    [](WaveInDevice& d, WAVEHDR* h) { return d.Prepare(h); });
}

MMRESULT waveInUnprepareHeader(HWAVEIN hwi, WAVEHDR* hdr, UINT cbHdr) {
  return WithHeader(hwi, hdr, cbHdr, DeviceCall::WaveInUnprepareHeader,
                    [](WaveInDevice& d, WAVEHDR* h) { return d.Unprepare(h); });
}

MMRESULT waveInAddBuffer(HWAVEIN hwi, WAVEHDR* hdr, UINT cbHdr) {
  return WithHeader(hwi, hdr, cbHdr, DeviceCall::WaveInAddBuffer,
                    [](WaveInDevice& d, WAVEHDR* h) { return d.Add(h); });
}

MMRESULT waveInStart(HWAVEIN hwi) {
  return WithDevice(hwi, DeviceCall::WaveInStart, [](WaveInDevice& d) { return d.Start(); });
}

MMRESULT waveInStop(HWAVEIN hwi) {
  return WithDevice(hwi, DeviceCall::WaveInStop, [](WaveInDevice& d) { return d.Stop(); });
}

MMRESULT waveInReset(HWAVEIN hwi) {
  return WithDevice(hwi, DeviceCall::WaveInReset, [](WaveInDevice& d) { return d.Reset(); });
}

// Wave output.

UINT waveOutGetNumDevs() {
  Driver& driver = CurrentDriver();
  // The result is a count with no room for an error code, so any injected fault shows as 0
  // devices.
  if (InjectedFault(DeviceCall::WaveOutGetNumDevs) != MMSYSERR_NOERROR) return 0;
  return driver.OutputDeviceCount();
}

MMRESULT waveOutOpen(HWAVEOUT* phwo, UINT deviceId, const WAVEFORMATEX* format,
                     DWORD_PTR callback, DWORD_PTR instance, DWORD flags) {
  if (InNotice()) return MMSYSERR_HANDLEBUSY;
  PcmLayout layout;
  if (MMRESULT r = CheckWaveOpen(deviceId, format, callback, flags, layout)) return r;
  Driver& driver = CurrentDriver();
  // Unlike wave input, a query and a real open share this one fault, which is consulted before the
  // two part ways.
  if (MMRESULT r = InjectedFault(DeviceCall::WaveOutOpen)) return r;
  if (flags & WAVE_FORMAT_QUERY) return driver.QueryOutput(layout);
  if (phwo == nullptr) return MMSYSERR_INVALPARAM;
  auto device = std::make_shared<WaveOutDevice>(layout, callback, instance);
  if (MMRESULT r = device->Open(driver)) return r;
  *phwo = HandleTable<WaveOutDevice>::Get().Add(std::move(device));
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutClose(HWAVEOUT hwo) { return CloseDevice(hwo, DeviceCall::WaveOutClose); }

MMRESULT waveOutPrepareHeader(HWAVEOUT hwo, WAVEHDR* hdr, UINT cbHdr) {
  return WithHeader(hwo, hdr, cbHdr, DeviceCall::WaveOutPrepareHeader,
                    [](WaveOutDevice& d, WAVEHDR* h) { return d.Prepare(h); });
}

MMRESULT waveOutUnprepareHeader(HWAVEOUT hwo, WAVEHDR* hdr, UINT cbHdr) {
  return WithHeader(hwo, hdr, cbHdr, DeviceCall::WaveOutUnprepareHeader,
                    [](WaveOutDevice& d, WAVEHDR* h) { return d.Unprepare(h); });
}

MMRESULT waveOutWrite(HWAVEOUT hwo, WAVEHDR* hdr, UINT cbHdr) {
  return WithHeader(hwo, hdr, cbHdr, DeviceCall::WaveOutWrite,
                    [](WaveOutDevice& d, WAVEHDR* h) { return d.Write(h); });
}

MMRESULT waveOutPause(HWAVEOUT hwo) {
  return WithDevice(hwo, DeviceCall::WaveOutPause, [](WaveOutDevice& d) { return d.Pause(); });
}

MMRESULT waveOutRestart(HWAVEOUT hwo) {
  return WithDevice(hwo, DeviceCall::WaveOutRestart,
                    [](WaveOutDevice& d) { return d.Restart(); });
}

MMRESULT waveOutReset(HWAVEOUT hwo) {
  return WithDevice(hwo, DeviceCall::WaveOutReset, [](WaveOutDevice& d) { return d.Reset(); });
}

// MIDI streams.

MMRESULT midiStreamOpen(HMIDISTRM* phms, UINT* deviceId, DWORD cMidi, DWORD_PTR callback,
                        DWORD_PTR instance, DWORD flags) {
  if (InNotice()) return MMSYSERR_HANDLEBUSY;
  if (MMRESULT r = CheckOpenFlags(flags, callback)) return r;
  // CheckOpenFlags lets this flag through for the wave opens, but a stream has no format to ask
  // about.
  if (flags & WAVE_FORMAT_QUERY) return MMSYSERR_INVALFLAG;
  // Here the device id comes through a pointer, which must be checked before the next line reads
  // it. Exactly one stream per open is accepted.
  if (phms == nullptr || deviceId == nullptr || cMidi != 1) return MMSYSERR_INVALPARAM;
  if (*deviceId != MIDI_MAPPER && *deviceId != 0) return MMSYSERR_BADDEVICEID;
  Driver& driver = CurrentDriver();
  if (MMRESULT r = InjectedFault(DeviceCall::MidiStreamOpen)) return r;
  auto device = std::make_shared<MidiStreamDevice>(callback, instance);
  if (MMRESULT r = device->Open(driver)) return r;
  *phms = HandleTable<MidiStreamDevice>::Get().Add(std::move(device));
  return MMSYSERR_NOERROR;
}

MMRESULT midiStreamClose(HMIDISTRM hms) { return CloseDevice(hms, DeviceCall::MidiStreamClose); }

MMRESULT midiStreamProperty(HMIDISTRM hms, BYTE* propData, DWORD property) {
  // The lambda copies the pointer, not the data behind it. It runs before this call returns, so
  // the caller's record need only last that long.
  return WithDevice(hms, DeviceCall::MidiStreamProperty, [=](MidiStreamDevice& d) {
    return d.Property(propData, property);
  });
}

// The one call allowed inside a notice: refilling a buffer is what MOM_DONE asks for.
MMRESULT midiStreamOut(HMIDISTRM hms, MIDIHDR* hdr, UINT cbHdr) {
  // The final `true` lifts only the notice check; the handle, the header size and the faults are
  // still checked as for the other calls.
  return WithHeader(
      hms, hdr, cbHdr, DeviceCall::MidiStreamOut,
      [](MidiStreamDevice& d, MIDIHDR* h) { return d.Out(h); }, true);
}

MMRESULT midiStreamRestart(HMIDISTRM hms) {
  return WithDevice(hms, DeviceCall::MidiStreamRestart,
                    [](MidiStreamDevice& d) { return d.Restart(); });
}

MMRESULT midiStreamPause(HMIDISTRM hms) {
  return WithDevice(hms, DeviceCall::MidiStreamPause,
                    [](MidiStreamDevice& d) { return d.Pause(); });
}

MMRESULT midiStreamStop(HMIDISTRM hms) {
  return WithDevice(hms, DeviceCall::MidiStreamStop,
                    [](MidiStreamDevice& d) { return d.Stop(); });
}

// The midiOut calls work on the same MidiStreamDevice objects as the stream calls, so a buffer is
// prepared on the device that midiStreamOut later hands it to.
MMRESULT midiOutPrepareHeader(HMIDIOUT hmo, MIDIHDR* hdr, UINT cbHdr) {
  return WithHeader(hmo, hdr, cbHdr, DeviceCall::MidiOutPrepareHeader,
                    [](MidiStreamDevice& d, MIDIHDR* h) { return d.Prepare(h); });
}

MMRESULT midiOutUnprepareHeader(HMIDIOUT hmo, MIDIHDR* hdr, UINT cbHdr) {
  return WithHeader(hmo, hdr, cbHdr, DeviceCall::MidiOutUnprepareHeader,
                    [](MidiStreamDevice& d, MIDIHDR* h) { return d.Unprepare(h); });
}

MMRESULT midiOutReset(HMIDIOUT hmo) {
  return WithDevice(hmo, DeviceCall::MidiOutReset,
                    [](MidiStreamDevice& d) { return d.Reset(); });
}

}  // namespace audio
