/*
 * Builds the description from which the runtime creates the recorder window. Small helpers fill in
 * the values that components of one sort share, RecorderWindowDescription adds positions, texts
 * and the link's address, and the bindings tie events to the handlers. The handlers address
 * components by name and read the recording state from captions, so names, captions and item order
 * here must agree with the controller.
 */
#include "app/recorder_window.h"

#include <filesystem>
#include <system_error>

#include "app/controller.h"
#include "app/help_page.h"
#include "app/program.h"

namespace app {

using runtime::ComponentDescription;
using runtime::Kind;
using runtime::RGB;

namespace {

constexpr runtime::Rgb kWindowColour = RGB(255, 168, 255);

ComponentDescription Button(const char* name, int left, bool disabled, const char* caption,
                            bool isDefault) {
  return {.name = name, .kind = Kind::Button, .left = left, .top = 5, .width = 75, .height = 26,
          .visible = true, .disabled = disabled, .tabStop = true, .text = caption,
          .defaultButton = isDefault};
}

// The controller turns a selected index into a value through tables of its own, so the items must
// keep the order of those tables: index 3 of the sample rates, 44100HZ, becomes kSampleRates[3],
// 44100.
ComponentDescription Selector(const char* name, int top, std::vector<std::string> items) {
  return {.name = name, .kind = Kind::ComboBox, .left = 64, .top = top, .width = 100,
          .height = 20, .visible = false, .tabStop = true, .textColour = RGB(0, 96, 192),
          .backColour = RGB(255, 255, 255), .items = std::move(items), .selection = 0,
          .itemHeightExtra = 1};
}

ComponentDescription Label(const char* name, int top, const char* text) {
  return {.name = name, .kind = Kind::Label, .left = 8, .top = top, .width = 48, .height = 18,
          .visible = false, .text = text, .textColour = RGB(96, 96, 96)};
}

ComponentDescription Unseen(const char* name, Kind kind, int left, int top, int width,
                            int height) {
  return {.name = name, .kind = kind, .left = left, .top = top, .width = width, .height = height,
          .visible = false};
}

}  // namespace

runtime::FormDescription RecorderWindowDescription() {
  runtime::FormDescription form;
  form.window = {.name = kRecorderWindow, .caption = "翎音录音工具", .width = 248, .height = 98,
                 .fixedBorder = true, .minimiseButton = true, .maximiseButton = false,
                 .alwaysOnTop = true, .freeMove = true, .keepTitleBarActive = true,
                 .background = kWindowColour};

  // Member by member: GCC 12 misreads a designated initialiser of this size at -O3.
  ComponentDescription link;
  link.name = kLink;
  link.kind = Kind::HyperLinker;
  link.left = 16, link.top = 41, link.width = 208, link.height = 26;
  link.visible = true;
  link.tabStop = false;
  link.text = "=翎音多媒体工作室=";
  link.textColour = RGB(0, 0, 0);
  link.backColour = kWindowColour;
  link.font.family = "宋体";
  link.font.height = -14;
  // Start-up has entered the program's folder, where the help page is looked for.
  std::error_code ec;
  // With an error_code, a current folder that cannot be read gives an empty path instead of an
  // exception. The folder matters only when LINGYIN_HOMEPAGE is empty.
  link.address = LinkAddress(LINGYIN_HOMEPAGE, std::filesystem::current_path(ec));
  link.hoverColour = RGB(51, 153, 255);
  link.visitedColour = RGB(128, 0, 0);
  ComponentDescription clock = Unseen("时间时钟", Kind::Timer, 168, -16, 40, 40);
  clock.period = 0;
  ComponentDescription fastClock = Unseen("时钟", Kind::Timer, 269, 91, 26, 26);
  fastClock.period = 1;
  ComponentDescription saveDialog = Unseen(kSaveDialog, Kind::CommonDlg, 242, 91, 26, 26);
  saveDialog.saveDialog = true;
  saveDialog.filter = "音频文件(*.wav)";
  saveDialog.defaultExtension = "wav";
  ComponentDescription recorder = Unseen(kRecorder, Kind::Hosted, 215, 91, 26, 26);
  recorder.hostedKind = "WaveRecord";

  // Playback starts disabled and is enabled once a take has been saved. The captions 录音 and 优化配置
  // are the idle state the click handlers compare with: if they differed from the controller's
  // constants, a click on the first would start no recording and a click on the second would try
  // to save.
  form.components = {
      link,
      Button(kPlaybackButton, 166, true, "回放录音", false),
      Button(kOptimiseButton, 83, false, "优化配置", false),
      Button(kRecordButton, 1, false, "录音", true),
      clock,
      Unseen("对话框1", Kind::CommonDlg, 328, 88, 48, 32),
      fastClock,
      saveDialog,
      Selector(kSampleSizeSelector, 59, {"8位", "16位"}),
      Label("采样大小标签", 60, "采样大小:"),
      Selector(kSampleRateSelector, 34, {"8000HZ", "11025HZ", "22050HZ", "44100HZ"}),
      Label("采样率标签", 35, "采样率:"),
      Selector(kChannelSelector, 9, {"单声道", "立体音"}),
      Label("线路数标签", 10, "线路数:"),
      recorder,
  };
  // CreationFinished reaches OnOptimiseClicked through OnWindowCreated. The caption is still 优化配置
  // then, so the selectors move from index 0 to 1, 3 and 1, which StartRecording maps to 2
  // channels, 44100 and 16 bits.
  form.bindings = {
      {kRecorderWindow, runtime::Event::CreationFinished, &OnWindowCreated},
      {kRecordButton, runtime::Event::Clicked, &OnRecordClicked},
      {kOptimiseButton, runtime::Event::Clicked, &OnOptimiseClicked},
      {kPlaybackButton, runtime::Event::Clicked, &OnPlaybackClicked},
  };
  return form;
}

}  // namespace app
