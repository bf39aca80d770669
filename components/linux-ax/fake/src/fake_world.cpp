#include "linux_ax/fake_world.h"

#include <algorithm>

namespace linux_ax {

namespace {

class FakeRef : public ElementRef {
 public:
  explicit FakeRef(std::string key) : key_(std::move(key)) {}
  std::string key() const override { return key_; }

 private:
  std::string key_;
};

}  // namespace

FakeWorld::FakeWorld(Threading threading) {
  system_wide_ = add_element(0);
  if (threading == Threading::OwnThread) {
    thread_ = std::thread([this] {
      std::unique_lock lk(jobs_mu_);
      for (;;) {
        jobs_cv_.wait(lk, [&] { return stopping_ || !jobs_.empty(); });
        if (stopping_) return;
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        running_job_ = true;
        lk.unlock();
        job();
        job = nullptr;
        lk.lock();
        running_job_ = false;
        jobs_cv_.notify_all();
      }
    });
  }
}

FakeWorld::~FakeWorld() {
  if (!thread_.joinable()) return;
  wait_idle();
  {
    std::lock_guard lk(jobs_mu_);
    stopping_ = true;
  }
  jobs_cv_.notify_all();
  thread_.join();
  jobs_.clear();
}

void FakeWorld::dispatch(std::function<void()> job) {
  if (!thread_.joinable()) {
    job();
    return;
  }
  {
    std::lock_guard lk(jobs_mu_);
    if (stopping_) return;
    jobs_.push_back(std::move(job));
  }
  jobs_cv_.notify_all();
}

void FakeWorld::wait_idle() {
  if (!thread_.joinable()) return;
  std::unique_lock lk(jobs_mu_);
  jobs_cv_.wait(lk, [&] { return jobs_.empty() && !running_job_; });
}

Element FakeWorld::add_element(int64_t pid) {
  auto key = "fake:" + std::to_string(next_node_++);
  nodes_[key].pid = pid;
  return std::make_shared<FakeRef>(std::move(key));
}

FakeWorld::Node* FakeWorld::node(const Element& el) {
  if (!el) return nullptr;
  auto it = nodes_.find(el->key());
  return it == nodes_.end() ? nullptr : &it->second;
}

void FakeWorld::set_attr(const Element& el, std::string_view name, AxResult value) {
  if (Node* n = node(el)) n->attrs.insert_or_assign(std::string(name), std::move(value));
}

void FakeWorld::clear_attr(const Element& el, std::string_view name) {
  if (Node* n = node(el)) {
    if (auto it = n->attrs.find(name); it != n->attrs.end()) n->attrs.erase(it);
  }
}

void FakeWorld::set_children(const Element& parent, const std::vector<Element>& children) {
  AxArray arr;
  for (const auto& c : children) arr.emplace_back(c);
  set_attr(parent, attr::CHILDREN, AxValue(std::move(arr)));
}

void FakeWorld::set_param_attr(const Element& el, std::string_view name,
                               std::function<AxResult(const AxValue&)> answer) {
  if (Node* n = node(el)) n->params.insert_or_assign(std::string(name), std::move(answer));
}

void FakeWorld::set_window_number(const Element& el, std::optional<uint32_t> number) {
  if (Node* n = node(el)) n->window = number;
}

void FakeWorld::destroy(const Element& el) {
  if (Node* n = node(el)) n->destroyed = true;
}

void FakeWorld::add_app(const RunningApp& app) {
  remove_app(app.pid);
  apps_.push_back(app);
}

void FakeWorld::remove_app(int64_t pid) {
  std::erase_if(apps_, [&](const RunningApp& a) { return a.pid == pid; });
}

int FakeWorld::notify(int64_t pid, const Element& el, std::string_view name) {
  // Copy first: a callback may add or remove observers.
  std::vector<ObserverCallback> reached;
  for (const auto& [id, o] : observers_) {
    if (o.pid == pid && std::find(o.names.begin(), o.names.end(), name) != o.names.end())
      reached.push_back(o.cb);
  }
  for (const auto& cb : reached) cb(el, name);
  return static_cast<int>(reached.size());
}

void FakeWorld::workspace_change(WorkspaceChange change, const std::optional<RunningApp>& app) {
  auto callbacks = workspace_callbacks_;
  for (const auto& cb : callbacks) cb(change, app);
}

void FakeWorld::set_trusted(bool trusted) {
  trusted_ = trusted;
  std::vector<std::function<void()>> reached;
  auto [b, e] = session_observers_.equal_range(notification::ACCESSIBILITY_API);
  for (auto it = b; it != e; ++it) reached.push_back(it->second);
  for (const auto& cb : reached) cb();
}

bool FakeWorld::request_trust() {
  ++trust_requests_;
  return true;
}

Element FakeWorld::application(int64_t pid) {
  auto it = app_elements_.find(pid);
  if (it != app_elements_.end()) return it->second;
  auto el = add_element(pid);
  app_elements_[pid] = el;
  return el;
}

AxResult FakeWorld::copy_attr(const Element& el, std::string_view name) {
  ++calls_;
  Node* n = node(el);
  if (!n || n->destroyed) return base::err(AX_ERROR_INVALID_UI_ELEMENT);
  auto it = n->attrs.find(name);
  if (it == n->attrs.end()) return base::err(AX_ERROR_ATTRIBUTE_UNSUPPORTED);
  return it->second;
}

AxResult FakeWorld::copy_param_attr(const Element& el, std::string_view name, const AxValue& param) {
  ++calls_;
  param_reads_.push_back(param);
  Node* n = node(el);
  if (!n || n->destroyed) return base::err(AX_ERROR_INVALID_UI_ELEMENT);
  auto it = n->params.find(name);
  if (it == n->params.end()) return base::err(AX_ERROR_ATTRIBUTE_UNSUPPORTED);
  return it->second(param);
}

AxCode FakeWorld::set_bool_attr(const Element& el, std::string_view name, bool value) {
  ++calls_;
  Node* n = node(el);
  if (!n || n->destroyed) return AX_ERROR_INVALID_UI_ELEMENT;
  sets_.push_back(SetCall{el->key(), std::string(name), value});
  auto it = n->attrs.find(name);
  if (it == n->attrs.end()) return AX_ERROR_ATTRIBUTE_UNSUPPORTED;
  it->second = AxValue(value);
  return AX_SUCCESS;
}

std::optional<uint32_t> FakeWorld::window_number(const Element& el) {
  Node* n = node(el);
  if (!n || n->destroyed) return std::nullopt;
  return n->window;
}

std::optional<std::vector<WindowRow>> FakeWorld::window_list(bool all, uint32_t relative_to) {
  if (!window_list_available_) return std::nullopt;
  std::vector<WindowRow> rows;
  for (const auto& w : windows_) {
    if (all || w.on_screen || w.row.number == relative_to) rows.push_back(w.row);
  }
  return rows;
}

base::Result<ObserverId, AxCode> FakeWorld::create_observer(int64_t pid, ObserverCallback cb) {
  if (pid <= 0) return base::err(AX_ERROR_ILLEGAL_ARGUMENT);
  ObserverId id = next_observer_++;
  observers_[id] = Observer{pid, std::move(cb), {}};
  return id;
}

AxCode FakeWorld::add_notification(ObserverId id, const Element& app, std::string_view name) {
  auto it = observers_.find(id);
  if (it == observers_.end() || !node(app)) return AX_ERROR_ILLEGAL_ARGUMENT;
  if (auto f = failing_notifications_.find(name); f != failing_notifications_.end()) return f->second;
  it->second.names.emplace_back(name);
  return AX_SUCCESS;
}

void FakeWorld::remove_observer(ObserverId id) { observers_.erase(id); }

std::optional<RunningApp> FakeWorld::frontmost() {
  if (!frontmost_) return std::nullopt;
  for (const auto& a : apps_) {
    if (a.pid == *frontmost_) return a;
  }
  return std::nullopt;
}

void FakeWorld::observe(std::string_view name, std::function<void()> cb) {
  session_observers_.emplace(std::string(name), std::move(cb));
}

}  // namespace linux_ax
