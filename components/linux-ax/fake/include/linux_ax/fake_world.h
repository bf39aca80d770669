#pragma once
// An accessibility world held in memory, for tests of the code above the seam: elements with
// attributes set by the test (cycles and deep trees included), a window list, running applications,
// and injectors that deliver notifications the way the backend does. It records what the code under
// test did: posted notifications, attribute sets, parameterised reads and the number of requests.
//
// Dispatched work runs inline, unless the world is made with a thread of its own: then it runs
// there, in order, and a test touches the world only while that thread is idle (wait_idle()).

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "linux_ax/ax_world.h"

namespace linux_ax {

class FakeWorld : public AxWorld {
 public:
  enum class Threading : uint8_t { Inline, OwnThread };
  explicit FakeWorld(Threading threading = Threading::Inline);
  ~FakeWorld() override;
  FakeWorld(const FakeWorld&) = delete;
  FakeWorld& operator=(const FakeWorld&) = delete;

  // Returns once every job dispatched so far has run.
  void wait_idle();

  // Elements. A new element has no attributes: every read answers AX_ERROR_ATTRIBUTE_UNSUPPORTED.
  Element add_element(int64_t pid = 0);
  void set_attr(const Element& el, std::string_view name, AxResult value);
  void clear_attr(const Element& el, std::string_view name);
  // "AXChildren" as an array of the given elements.
  void set_children(const Element& parent, const std::vector<Element>& children);
  void set_param_attr(const Element& el, std::string_view name,
                      std::function<AxResult(const AxValue&)> answer);
  void set_window_number(const Element& el, std::optional<uint32_t> number);
  // A destroyed element answers AX_ERROR_INVALID_UI_ELEMENT to everything.
  void destroy(const Element& el);

  // Windows, front to back. The list is unavailable (none) after set_window_list_available(false).
  struct FakeWindow {
    WindowRow row;
    bool on_screen = true;
  };
  void set_windows(std::vector<FakeWindow> windows) { windows_ = std::move(windows); }
  void set_window_list_available(bool available) { window_list_available_ = available; }

  // Applications.
  void add_app(const RunningApp& app);
  void remove_app(int64_t pid);
  void set_frontmost(std::optional<int64_t> pid) { frontmost_ = pid; }

  // Injectors: run the callbacks the real world would.
  // Delivers `name` about `el` to the observers of `pid` that added it; the number reached.
  int notify(int64_t pid, const Element& el, std::string_view name);
  void workspace_change(WorkspaceChange change, const std::optional<RunningApp>& app);
  // Changes the permission and announces it as "com.apple.accessibility.api".
  void set_trusted(bool trusted);

  // Recorders.
  const std::vector<std::string>& posted() const { return posted_; }
  struct SetCall {
    std::string element;
    std::string name;
    bool value;
  };
  const std::vector<SetCall>& sets() const { return sets_; }
  const std::vector<AxValue>& param_reads() const { return param_reads_; }
  double messaging_timeout() const { return timeout_; }
  int trust_requests() const { return trust_requests_; }
  size_t observer_count() const { return observers_.size(); }
  void reset_call_count() { calls_ = 0; }
  // Codes add_notification answers for a name (success when not set).
  void fail_notification(std::string_view name, AxCode code) {
    failing_notifications_[std::string(name)] = code;
  }

  // AxWorld
  void dispatch(std::function<void()> job) override;
  bool is_trusted() override { return trusted_; }
  bool request_trust() override;
  void set_messaging_timeout(double seconds) override { timeout_ = seconds; }
  Element system_wide() override { return system_wide_; }
  Element application(int64_t pid) override;
  AxResult copy_attr(const Element& el, std::string_view name) override;
  AxResult copy_param_attr(const Element& el, std::string_view name, const AxValue& param) override;
  AxCode set_bool_attr(const Element& el, std::string_view name, bool value) override;
  std::optional<uint32_t> window_number(const Element& el) override;
  std::optional<std::vector<WindowRow>> window_list(bool all, uint32_t relative_to) override;
  base::Result<ObserverId, AxCode> create_observer(int64_t pid, ObserverCallback cb) override;
  AxCode add_notification(ObserverId id, const Element& app, std::string_view name) override;
  void remove_observer(ObserverId id) override;
  std::optional<RunningApp> frontmost() override;
  std::vector<RunningApp> running() override { return apps_; }
  void subscribe_workspace(WorkspaceCallback cb) override { workspace_callbacks_.push_back(std::move(cb)); }
  void observe(std::string_view name, std::function<void()> cb) override;
  void post(std::string_view name) override { posted_.emplace_back(name); }
  uint64_t call_count() const override { return calls_; }

 private:
  struct Node {
    int64_t pid = 0;
    std::map<std::string, AxResult, std::less<>> attrs;
    std::map<std::string, std::function<AxResult(const AxValue&)>, std::less<>> params;
    std::optional<uint32_t> window;
    bool destroyed = false;
  };
  struct Observer {
    int64_t pid;
    ObserverCallback cb;
    std::vector<std::string> names;
  };
  Node* node(const Element& el);

  std::map<std::string, Node, std::less<>> nodes_;
  uint64_t next_node_ = 1;
  Element system_wide_;
  std::map<int64_t, Element> app_elements_;
  std::vector<FakeWindow> windows_;
  bool window_list_available_ = true;
  std::vector<RunningApp> apps_;
  std::optional<int64_t> frontmost_;
  std::map<ObserverId, Observer> observers_;
  ObserverId next_observer_ = 1;
  std::map<std::string, AxCode, std::less<>> failing_notifications_;
  std::vector<WorkspaceCallback> workspace_callbacks_;
  std::multimap<std::string, std::function<void()>, std::less<>> session_observers_;
  std::atomic<bool> trusted_ = true;
  int trust_requests_ = 0;
  double timeout_ = 0;
  std::atomic<uint64_t> calls_ = 0;
  // The world's own thread, when it has one.
  std::mutex jobs_mu_;
  std::condition_variable jobs_cv_;
  std::deque<std::function<void()>> jobs_;
  bool running_job_ = false;
  bool stopping_ = false;
  std::thread thread_;
  std::vector<std::string> posted_;
  std::vector<SetCall> sets_;
  std::vector<AxValue> param_reads_;
};

}  // namespace linux_ax
