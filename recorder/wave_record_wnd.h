// The WaveRecord component ("录音"): an instance sits on a window like a control and is driven
// only through its six commands, all on the user-interface thread.
#pragma once

#include <cstdint>
#include <string>

#include "recorder/input_device.h"
#include "recorder/sound_capture.h"
#include "recorder/wave.h"
#include "runtime/core/cwnd.h"

namespace recorder {

class CWaveRecordWnd : public runtime::CWnd {
 public:
  CWaveRecordWnd(std::uint32_t windowId, std::uint32_t unitId);
  ~CWaveRecordWnd() override;

  // A new instance with its window created as a child of `parent`, or null.
  static CWaveRecordWnd* CreateInstance(std::uint32_t style, runtime::WindowHandle parent, int left,
                                        int top, int width, int height, std::uint32_t windowId,
                                        std::uint32_t unitId);

  // True only for channels 1 or 2, 8000, 11025, 22050 or 44100 Hz and 8 or 16 bits; the
  // format takes effect at the next StartRecording.
  bool SetFormat(std::int32_t channels, std::int32_t sampleRate, std::int32_t bitsPerSample);
  bool StartRecording();
  bool PauseRecording();
  bool ResumeRecording();
  bool StopRecording();
  // True when a file of that name can be opened for reading after the save. Raises
  // CFileException when the file cannot be created or written. A save that fails either way
  // leaves the take paused: a resume records into it, and another save writes all of it.
  bool SaveRecording(const std::string& fileName, bool overwrite);
  // True once for each time the take's device has been gone for three seconds with none in its
  // place; the take goes on if one comes back.
  bool CheckDevice() { return capture_.DeviceLossToTell(); }
  // How much of the take since the last StartRecording was lost on the way, in milliseconds: a
  // device that went away, a stall beyond what the device layer could hold.
  std::uint32_t LostMilliseconds() const;

  std::uint32_t WindowId() const { return windowId_; }
  std::uint32_t UnitId() const { return unitId_; }
  const CWave& SavedRecording() const { return saved_; }

  void OnPaint(runtime::PaintSurface& surface) override;

 protected:
  // Tells the form runtime the instance is gone, then deletes it.
  void PostNcDestroy() override;

 private:
  static constexpr std::uint32_t kBufferSize = 4096;

  std::uint32_t windowId_;
  std::uint32_t unitId_;
  CWave saved_;
  CSoundCapture capture_;
  CInputDevice selector_;
  std::int32_t channels_ = 1;
  std::int32_t sampleRate_ = 8000;
  std::int32_t bitsPerSample_ = 16;
};

}  // namespace recorder
