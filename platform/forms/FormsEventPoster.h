// Hands queued work to Qt's event loop: Post() may be called from any thread and posts one
// event; its delivery on the UI thread runs the process function (which empties a queue).
// Events still posted when the poster goes are dropped with it.
#pragma once

#include <QObject>
#include <functional>

class TFEventPoster final : public QObject {
 public:
  explicit TFEventPoster(std::function<void()> AProcess, QObject* AParent = nullptr);
  void Post();
  int Delivered() const { return FDelivered; }

 protected:
  bool event(QEvent* AEvent) override;

 private:
  std::function<void()> FProcess;
  int FDelivered = 0;
};
