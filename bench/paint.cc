// Starts a program on an X display and reports, from outside the program,
// when its window is mapped and when that window first shows a painted page.
//
//   kavra_bench_paint [--timeout SECONDS] [--top PIXELS] [--colours N]
//                     [--shot FILE.ppm] [--trace] -- PROGRAM ARGS...
//
// prints "map_seconds=M paint_seconds=P", both counted from the moment just
// before PROGRAM is started, then ends PROGRAM (SIGTERM, SIGKILL after 5 s)
// and exits 0. Exits 1, with the reason on standard error, when PROGRAM ends
// first or nothing is painted within the timeout (default 60 s).
//
// How the moments are found, the same for any build of the program, which
// knows nothing of this: before starting PROGRAM the watcher listens on the
// root window for maps. The window is the first top-level window mapped with
// _NET_WM_PID equal to PROGRAM's process id that is not an override-redirect
// (menu, tooltip) window. From then on the X Damage extension reports every
// drawing into that window; after each burst of reports the watcher grabs the
// window's contents below its first PIXELS rows (default 64: the menu bar,
// whose own text would otherwise count) and counts the distinct colours in
// it, quantised to 5 bits a channel. The window's own background is one
// colour and a page that is still empty is one or two; the page's text,
// logo and buttons bring dozens. The first grab with at least N colours
// (default 24) is the painted page; its time is the moment the grab began.
// The grabs go through shared memory (MIT-SHM): a millisecond or two, where
// XGetImage's copy through the socket took tens of milliseconds and held up
// the X server the program draws on. One grab right at the map and one every
// 250 ms besides cover drawing done before the window was being watched.
// --shot writes that grab as a PPM picture, to see
// what was taken for the page; --trace prints every grab's time and colours.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <bitset>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Options {
  double timeout = 60;
  int top = 64;
  int colours = 24;
  const char* shot = nullptr;
  bool trace = false;
  char** program = nullptr;
};

double now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Windows vanish while they are looked at; their errors mean "not this one".
int ignoreXError(Display*, XErrorEvent*) { return 0; }

bool parseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--" && i + 1 < argc) {
      o.program = argv + i + 1;
      return true;
    }
    if (a == "--trace") {
      o.trace = true;
      continue;
    }
    if (i + 1 >= argc) return false;
    if (a == "--timeout") {
      o.timeout = std::atof(argv[++i]);
    } else if (a == "--top") {
      o.top = std::atoi(argv[++i]);
    } else if (a == "--colours") {
      o.colours = std::atoi(argv[++i]);
    } else if (a == "--shot") {
      o.shot = argv[++i];
    } else {
      return false;
    }
  }
  return false;
}

pid_t startProgram(char** program) {
  pid_t pid = fork();
  if (pid == 0) {
    execvp(program[0], program);
    std::fprintf(stderr, "cannot start %s: %s\n", program[0], std::strerror(errno));
    _exit(127);
  }
  return pid;
}

void endProgram(pid_t pid) {
  kill(pid, SIGTERM);
  for (int i = 0; i < 500; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    usleep(10000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// The process id a top-level window declares, or -1.
long windowPid(Display* dpy, Window w) {
  static Atom pidAtom = XInternAtom(dpy, "_NET_WM_PID", False);
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  long pid = -1;
  if (XGetWindowProperty(dpy, w, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                         &data) == Success &&
      data && format == 32 && items == 1) {
    pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
  }
  if (data) XFree(data);
  return pid;
}

// Reads the window's contents below a number of rows through shared memory
// (MIT-SHM), so that a grab costs the X server one copy and not a transfer
// of megabytes over its socket; falls back to XGetImage without it. The
// segment, large enough for the whole screen, is attached before the program
// starts, so that no setting up falls into the time measured.
class Grabber {
 public:
  Grabber(Display* dpy, int top) : dpy_(dpy), top_(top) { attach(); }
  ~Grabber() {
    dropImage();
    if (!attached_) return;
    XShmDetach(dpy_, &segment_);
    XSync(dpy_, False);
    shmdt(segment_.shmaddr);
  }
  Grabber(const Grabber&) = delete;
  Grabber& operator=(const Grabber&) = delete;

  // The contents, owned by the grabber until the next grab; null while the
  // window cannot be read.
  XImage* grab(Window w) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(dpy_, w, &a) || a.map_state != IsViewable) return nullptr;
    if (a.height <= top_ || a.width <= 0) return nullptr;
    const int height = a.height - top_;
    if (!attached_) {
      dropImage();
      image_ = XGetImage(dpy_, w, 0, top_, a.width, height, AllPlanes, ZPixmap);
      return image_;
    }
    if (!image_ || image_->width != a.width || image_->height != height) {
      dropImage();
      image_ =
          XShmCreateImage(dpy_, a.visual, a.depth, ZPixmap, nullptr, &segment_, a.width, height);
      if (!image_) return nullptr;
      if (static_cast<size_t>(image_->bytes_per_line) * height > size_) {
        dropImage();
        return nullptr;
      }
      image_->data = segment_.shmaddr;
    }
    return XShmGetImage(dpy_, w, image_, 0, top_, AllPlanes) ? image_ : nullptr;
  }

 private:
  void attach() {
    if (!XShmQueryExtension(dpy_)) return;
    Screen* screen = DefaultScreenOfDisplay(dpy_);
    size_ = static_cast<size_t>(WidthOfScreen(screen)) * HeightOfScreen(screen) * 4;
    segment_.shmid = shmget(IPC_PRIVATE, size_, IPC_CREAT | 0600);
    if (segment_.shmid < 0) return;
    void* addr = shmat(segment_.shmid, nullptr, 0);
    // Marked for removal at once: it goes when both sides have detached.
    shmctl(segment_.shmid, IPC_RMID, nullptr);
    if (addr == reinterpret_cast<void*>(-1)) return;
    segment_.shmaddr = static_cast<char*>(addr);
    segment_.readOnly = False;
    if (!XShmAttach(dpy_, &segment_)) {
      shmdt(addr);
      return;
    }
    XSync(dpy_, False);
    attached_ = true;
  }

  void dropImage() {
    if (!image_) return;
    if (attached_) image_->data = nullptr;  // the segment's, not XDestroyImage's to free
    XDestroyImage(image_);
    image_ = nullptr;
  }

  Display* dpy_;
  int top_;
  XShmSegmentInfo segment_{};
  size_t size_ = 0;
  bool attached_ = false;
  XImage* image_ = nullptr;
};

// Distinct colours of a grab, counting stops at `enough`.
int distinctColours(XImage* img, int enough) {
  std::bitset<1 << 15> seen;
  int count = 0;
  const bool direct = img->bits_per_pixel == 32;
  for (int y = 0; y < img->height; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(img->data + y * img->bytes_per_line);
    for (int x = 0; x < img->width; ++x) {
      const unsigned long p = direct ? row[x] : XGetPixel(img, x, y);
      const size_t c = ((p >> 19) & 0x1f) << 10 | ((p >> 11) & 0x1f) << 5 | ((p >> 3) & 0x1f);
      if (seen[c]) continue;
      seen.set(c);
      if (++count >= enough) return count;
    }
  }
  return count;
}

bool writePpm(XImage* img, const char* path) {
  FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  std::fprintf(f, "P6\n%d %d\n255\n", img->width, img->height);
  for (int y = 0; y < img->height; ++y) {
    for (int x = 0; x < img->width; ++x) {
      unsigned long p = XGetPixel(img, x, y);
      unsigned char rgb[3] = {static_cast<unsigned char>(p >> 16),
                              static_cast<unsigned char>(p >> 8), static_cast<unsigned char>(p)};
      std::fwrite(rgb, 1, 3, f);
    }
  }
  return std::fclose(f) == 0;
}

// A mapped top-level window of the program, from one map report.
bool isProgramWindow(Display* dpy, const XMapEvent& e, pid_t pid) {
  return !e.override_redirect && windowPid(dpy, e.window) == pid;
}

struct Watch {
  Display* dpy = nullptr;
  int damageEvent = 0;
  Window window = None;
  Damage damage = None;
  double mapped = -1;
  double painted = -1;
};

// Handles every report waiting; true when something was drawn or mapped.
bool drainEvents(Watch& w, const Options& o, pid_t pid, double t0) {
  bool drawn = false;
  while (XPending(w.dpy)) {
    XEvent e;
    XNextEvent(w.dpy, &e);
    if (e.type == MapNotify && w.window == None && isProgramWindow(w.dpy, e.xmap, pid)) {
      w.mapped = now() - t0;
      if (o.trace) std::fprintf(stderr, "%.3f s: mapped\n", w.mapped);
      w.window = e.xmap.window;
      w.damage = XDamageCreate(w.dpy, w.window, XDamageReportNonEmpty);
      drawn = true;
    } else if (e.type == w.damageEvent + XDamageNotify) {
      XDamageSubtract(w.dpy, reinterpret_cast<XDamageNotifyEvent*>(&e)->damage, None, None);
      drawn = true;
    }
  }
  return drawn;
}

// Grabs the window once; true when it shows the page.
bool checkPainted(Watch& w, Grabber& grabber, const Options& o, double t0) {
  const double at = now() - t0;
  XImage* img = grabber.grab(w.window);
  if (!img) return false;
  const int colours = distinctColours(img, o.trace ? 1 << 15 : o.colours);
  const bool page = colours >= o.colours;
  if (o.trace)
    std::fprintf(stderr, "%.3f s: %d colours (%.1f ms)\n", at, colours, (now() - t0 - at) * 1e3);
  if (page) {
    w.painted = at;
    if (o.shot && !writePpm(img, o.shot)) std::fprintf(stderr, "cannot write %s\n", o.shot);
  }
  return page;
}

int watch(const Options& o) {
  Watch w;
  w.dpy = XOpenDisplay(nullptr);
  if (!w.dpy) {
    std::fprintf(stderr, "no X display (DISPLAY=%s)\n", getenv("DISPLAY") ? getenv("DISPLAY") : "");
    return 1;
  }
  XSetErrorHandler(ignoreXError);
  int damageError = 0;
  if (!XDamageQueryExtension(w.dpy, &w.damageEvent, &damageError)) {
    std::fprintf(stderr, "the X server has no Damage extension\n");
    return 1;
  }
  Grabber grabber(w.dpy, o.top);
  XSelectInput(w.dpy, DefaultRootWindow(w.dpy), SubstructureNotifyMask);
  XSync(w.dpy, False);

  const double t0 = now();
  const pid_t pid = startProgram(o.program);
  if (pid < 0) {
    std::fprintf(stderr, "fork: %s\n", std::strerror(errno));
    return 1;
  }
  double lastGrab = 0;
  const char* failure = nullptr;
  while (true) {
    const bool drawn = drainEvents(w, o, pid, t0);
    if (w.window != None && (drawn || now() - t0 - lastGrab > 0.25)) {
      lastGrab = now() - t0;
      if (checkPainted(w, grabber, o, t0)) break;
    }
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      failure = "the program ended before its page was painted";
      break;
    }
    if (now() - t0 > o.timeout) {
      failure = w.window == None ? "no window was mapped in time" : "no page was painted in time";
      break;
    }
    pollfd p{ConnectionNumber(w.dpy), POLLIN, 0};
    poll(&p, 1, 10);
  }
  if (failure) {
    std::fprintf(stderr, "%s (%.1f s)\n", failure, now() - t0);
    endProgram(pid);
    return 1;
  }
  std::printf("map_seconds=%.6f paint_seconds=%.6f\n", w.mapped, w.painted);
  std::fflush(stdout);
  endProgram(pid);
  if (w.damage != None) XDamageDestroy(w.dpy, w.damage);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parseOptions(argc, argv, o)) {
    std::fprintf(stderr,
                 "usage: kavra_bench_paint [--timeout S] [--top PIXELS] [--colours N] "
                 "[--shot FILE.ppm] [--trace] -- PROGRAM ARGS...\n");
    return 2;
  }
  return watch(o);
}
