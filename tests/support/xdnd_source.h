#pragma once
// Another application dragging files onto a window: the source side of the X drag-and-drop
// protocol (XDND 5) on an X connection of its own, so the drop really comes from outside this
// process (a drag from a widget of this process would count as the page's own).
//
//   test_support::XdndSource from;                        // needs DISPLAY
//   auto r = from.drag(target_xid, x_root, y_root, "file:///tmp/a.m4a\r\n");
//   // r.accepted: the target took it; r.finished: it read the data and said so.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <chrono>
#include <string>

namespace test_support {

class XdndSource {
 public:
  struct Outcome {
    bool accepted = false;  // an XdndStatus accepting the drop came back
    bool finished = false;  // XdndFinished came back after the drop
    int data_requests = 0;  // times the target read the file list
  };

  XdndSource() : dpy_(XOpenDisplay(nullptr)) {
    if (!dpy_) return;
    win_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 1, 1, 0, 0, 0);
    auto atom = [&](const char* n) { return XInternAtom(dpy_, n, False); };
    enter_ = atom("XdndEnter");
    position_ = atom("XdndPosition");
    status_ = atom("XdndStatus");
    drop_ = atom("XdndDrop");
    finished_ = atom("XdndFinished");
    selection_ = atom("XdndSelection");
    copy_ = atom("XdndActionCopy");
    uri_list_ = atom("text/uri-list");
    targets_ = atom("TARGETS");
  }
  ~XdndSource() {
    if (!dpy_) return;
    XDestroyWindow(dpy_, win_);
    XCloseDisplay(dpy_);
  }
  XdndSource(const XdndSource&) = delete;
  XdndSource& operator=(const XdndSource&) = delete;

  bool ok() const { return dpy_ != nullptr; }

  // Enters `target` at the root point (x, y), moves once it was accepted and its first read was
  // served, drops once the move was accepted too, and serves the file list until the target finishes or `limit` passes.
  Outcome drag(Window target, int x, int y, const std::string& uri_list,
               std::chrono::seconds limit = std::chrono::seconds(60)) {
    Outcome out;
    if (!dpy_) return out;
    XSetSelectionOwner(dpy_, selection_, win_, CurrentTime);
    send(target, enter_, {long(win_), 5L << 24, long(uri_list_), 0, 0});
    send(target, position_, {long(win_), 0, (long(x) << 16) | long(y), CurrentTime, long(copy_)});
    enum { Entering, Moved, Dropped } phase = Entering;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end && !out.finished) {
      if (!XPending(dpy_)) {
        pollfd fd{ConnectionNumber(dpy_), POLLIN, 0};
        poll(&fd, 1, 50);
        continue;
      }
      XEvent ev;
      XNextEvent(dpy_, &ev);
      if (ev.type == SelectionRequest) {
        serve(ev.xselectionrequest, uri_list, out);
      } else if (ev.type == ClientMessage && ev.xclient.message_type == status_) {
        out.accepted = (ev.xclient.data.l[1] & 1) != 0;
      } else if (ev.type == ClientMessage && ev.xclient.message_type == finished_ && phase == Dropped) {
        out.finished = true;
      }
      // The target reads the list as the drag enters; once it has, the pointer moves and drops.
      if (phase == Entering && out.accepted && out.data_requests > 0) {
        out.accepted = false;
        send(target, position_, {long(win_), 0, (long(x + 4) << 16) | long(y + 4), CurrentTime, long(copy_)});
        phase = Moved;
      } else if (phase == Moved && out.accepted) {
        send(target, drop_, {long(win_), 0, CurrentTime, 0, 0});
        phase = Dropped;
      }
    }
    return out;
  }

 private:
  void send(Window target, Atom type, std::initializer_list<long> data) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.display = dpy_;
    ev.xclient.window = target;
    ev.xclient.message_type = type;
    ev.xclient.format = 32;
    int i = 0;
    for (long v : data) ev.xclient.data.l[i++] = v;
    XSendEvent(dpy_, target, False, NoEventMask, &ev);
    XFlush(dpy_);
  }

  void serve(const XSelectionRequestEvent& req, const std::string& uri_list, Outcome& out) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = dpy_;
    reply.xselection.requestor = req.requestor;
    reply.xselection.selection = req.selection;
    reply.xselection.target = req.target;
    reply.xselection.time = req.time;
    const Atom property = req.property != None ? req.property : req.target;
    reply.xselection.property = None;
    if (req.selection == selection_ && req.target == uri_list_) {
      XChangeProperty(dpy_, req.requestor, property, uri_list_, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(uri_list.data()), int(uri_list.size()));
      reply.xselection.property = property;
      ++out.data_requests;
    } else if (req.selection == selection_ && req.target == targets_) {
      const Atom list[] = {targets_, uri_list_};
      XChangeProperty(dpy_, req.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(list), 2);
      reply.xselection.property = property;
    }
    XSendEvent(dpy_, req.requestor, False, NoEventMask, &reply);
    XFlush(dpy_);
  }

  Display* dpy_;
  Window win_ = 0;
  Atom enter_ = 0, position_ = 0, status_ = 0, drop_ = 0, finished_ = 0, selection_ = 0, copy_ = 0, uri_list_ = 0,
       targets_ = 0;
};

}  // namespace test_support
