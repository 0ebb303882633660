// The load watch's notices reach the user through the setup page's line and the icon's balloon.
// Its texts are about the LV1 that runs: they leave the line with it.
#include "tray/app/win/live_adapters.h"
#include "tray/services/tray_log.h"

namespace ks::tray {

namespace {

class TrayNotices final : public NoticeSink {
public:
  explicit TrayNotices(TrayProgram& p) : p_(p) {}
  void set_notice_and_status(const std::string& text) override { show(text, true); }
  void set_status(const std::string& text) override { show(text, false); }
  void clear_notice() override {
    if (!shown_.empty() && p_.ui.action_message.text == shown_) p_.ui.action_message.clear();
    shown_.clear();
  }
  void balloon(const std::string& title, const std::string& text) override {
    if (p_.balloon)
      p_.balloon(title, text);
    else
      tray_log("notice: %s - %s", title.c_str(), text.c_str());
  }

private:
  void show(const std::string& text, bool warn) {
    shown_ = text;
    p_.ui.action_message.set(text, warn);
  }

  TrayProgram& p_;
  std::string shown_;
};

}  // namespace

std::unique_ptr<NoticeSink> make_tray_notices(TrayProgram& p) {
  return std::make_unique<TrayNotices>(p);
}

}  // namespace ks::tray
