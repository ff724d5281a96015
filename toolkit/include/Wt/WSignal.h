// Signals: a widget's events, connected to member functions of other objects.
#pragma once

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include <string>
#include <utility>

namespace Wt {

struct NoClass {};

template <typename... A>
class Signal {
public:
  // Connects a member function that takes no arguments. Dropping the returned
  // handle leaves the connection in place.
  template <class T, class V>
  boost::signals2::connection connect(T* target, void (V::*method)()) {
    return impl_.connect([target, method](A...) { (target->*method)(); });
  }

  template <class F>
  boost::signals2::connection connect(F&& function) {
    return impl_.connect(std::forward<F>(function));
  }

  void emit(A... args) const { impl_(args...); }
  bool isConnected() const { return impl_.num_slots() > 0; }

private:
  boost::signals2::signal<void(A...)> impl_;
};

// A signal raised by a DOM event in the browser and carried to the server.
template <class E = NoClass>
class EventSignal : public Signal<> {
public:
  EventSignal(std::string name, std::string domEvent)
    : name_(std::move(name)), domEvent_(std::move(domEvent)) {}

  // The name the signal is known by, e.g. "M_change".
  const std::string& name() const { return name_; }
  // The DOM event of the widget's element that raises it, e.g. "change".
  const std::string& domEvent() const { return domEvent_; }

private:
  std::string name_;
  std::string domEvent_;
};

} // namespace Wt
