/*
 * Runs one recording component as a child window: a chosen format is stored, applied to the
 * capture engine when a take starts, and the finished take is collected into a record that is
 * written to disk. The pause, resume and stop commands go straight to the engine. Saving closes
 * the device first, and its failures after that point hand the take back to the engine. The window
 * owns itself once created and is deleted when its destruction ends.
 */
#include "recorder/wave_record_wnd.h"

#include <new>

#include "recorder/library_notify.h"
#include "runtime/core/cfile.h"
#include "runtime/core/exceptions.h"

namespace recorder {

CWaveRecordWnd::CWaveRecordWnd(std::uint32_t windowId, std::uint32_t unitId)
    : windowId_(windowId), unitId_(unitId) {}

CWaveRecordWnd::~CWaveRecordWnd() = default;

CWaveRecordWnd* CWaveRecordWnd::CreateInstance(std::uint32_t style, runtime::WindowHandle parent,
                                               int left, int top, int width, int height,
                                               std::uint32_t windowId, std::uint32_t unitId) {
  CWaveRecordWnd* instance = nullptr;
  try {
    instance = new CWaveRecordWnd(windowId, unitId);
  } catch (...) {
    return nullptr;  // no memory, or no worker thread for the capture engine
  }
  const std::uint32_t fullStyle =
      style | runtime::WS_CHILD | runtime::WS_CLIPSIBLINGS | runtime::WS_BORDER;
  if (!instance->Create(fullStyle, parent, left, top, width, height)) {
    delete instance;
    return nullptr;
  }
  return instance;
}

bool CWaveRecordWnd::SetFormat(std::int32_t channels, std::int32_t sampleRate,
                               std::int32_t bitsPerSample) {
  const bool channelsOk = channels == 1 || channels == 2;
  const bool rateOk =
      sampleRate == 8000 || sampleRate == 11025 || sampleRate == 22050 || sampleRate == 44100;
  const bool bitsOk = bitsPerSample == 8 || bitsPerSample == 16;
  // Checked before anything is stored, so a refused format leaves the earlier one whole.
  if (!channelsOk || !rateOk || !bitsOk) return false;
  channels_ = channels;
  sampleRate_ = sampleRate;
  bitsPerSample_ = bitsPerSample;
  return true;
}

bool CWaveRecordWnd::StartRecording() {
  const auto channels = static_cast<std::uint16_t>(channels_);
  const auto rate = static_cast<std::uint32_t>(sampleRate_);
  const auto bits = static_cast<std::uint16_t>(bitsPerSample_);
  // This also empties the saved record, so its previous frames are gone even when a later step
  // returns false.
  saved_.SetPcmFormat(channels, rate, bits);
  if (!selector_.IsFormatSupported(saved_.GetPcmFormat())) return false;
  capture_.SetRecordingFormat(channels, rate, bits);
  capture_.SetDeviceSelector(selector_);
  if (!capture_.OpenDevice()) return false;
  return capture_.StartCapture(kBufferSize);
}

bool CWaveRecordWnd::PauseRecording() { return capture_.PauseCapture(); }
bool CWaveRecordWnd::ResumeRecording() { return capture_.ResumeCapture(); }
bool CWaveRecordWnd::StopRecording() { return capture_.StopCapture(); }

// A save that fails keeps the take going, paused: a resume records into it and another save
// writes the whole of it.
bool CWaveRecordWnd::SaveRecording(const std::string& fileName, bool overwrite) {
  // Refusing to overwrite comes before the device is closed, so the capture stays just as it was.
  if (runtime::FileCanBeRead(fileName) && !overwrite) return false;
  if (!capture_.CloseDevice()) {
    capture_.HoldTake();
    return false;
  }
  saved_ = capture_.CollectRecording();
  try {
    saved_.SaveToFile(fileName);
  } catch (const runtime::CException&) {
    capture_.HoldTake();
    throw;
  }
  // The write raised nothing, but success still depends on the file being readable under its name.
  if (runtime::FileCanBeRead(fileName)) return true;
  capture_.HoldTake();
  return false;
}

std::uint32_t CWaveRecordWnd::LostMilliseconds() const {
  const std::uint64_t lost = capture_.LostMilliseconds();
  // Clamped because a plain cast would wrap: 4294967296 ms would come out as 0.
  return lost > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(lost);
}

void CWaveRecordWnd::OnPaint(runtime::PaintSurface& surface) {
  // No icon bitmap ships with the component, so the fill is all there is to draw.
  surface.FillSolidRect(0, 0, surface.Width(), surface.Height(), runtime::RGB(212, 208, 200));
}

void CWaveRecordWnd::PostNcDestroy() {
  CWnd::PostNcDestroy();
  // The ids are members, so the notice must go out before the delete, and nothing may touch the
  // object after it.
  NotifyInstanceGone(windowId_, unitId_);
  delete this;
}

}  // namespace recorder
