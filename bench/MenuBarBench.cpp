// The menu bar app's CPU per tick, offscreen: the status file read and
// decoded, the settings file checked, and the panel brought up to date and
// painted while it is open. The status file is rewritten between ticks as
// the service would, with a record as large as a Mac17,9's. Then the same
// with the panel open over a record of 18,000 fans (just under the 1 MB the
// app reads at most), which it must show as 8 rows and a count, not 20,000 rows.
// Given the folder of bench/daily-log's week, it also times the panel's first
// draw as it opens at the end of the week's last day: its chart reads the
// last hour of that full day file, with the other six beside it.
// bench/menu-bar prints it beside the app's resident memory.

#include "FanCore/Control/Status.h"
#include "VentaraBar/History.h"
#include "VentaraBar/HistoryChart.h"
#include "VentaraBar/LiveModel.h"
#include "VentaraBar/MenuContent.h"
#include "VentaraBar/Model.h"
#include "bench/LoadAverage.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

double cpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// One second of a Mac17,9 under load: two fans, 65 chip sensors, five apps.
Status record(int second) {
    Status s(text::now(), 71.4 + second % 7, 38.5, Mode::balanced, 52.3, false,
             {Status::FanInfo(4812 + second % 11, 2317, 7826, 4815),
              Status::FanInfo(4790 + second % 13, 2317, 7826, 4815)});
    s.cpuTemp = 71.4;
    s.gpuTemp = 55.2;
    std::map<std::string, double> temps;
    for (int i = 0; i < 65; ++i) {
        char key[5];
        std::snprintf(key, sizeof key, "Tp%02d", i);
        temps[key] = 50 + i * 0.3;
    }
    s.temps = std::move(temps);
    s.gpu = 12;
    s.pressure = 0;
    s.plugged = true;
    s.apps = std::vector<AppHeat>{{"Xcode", 4.25, 180},
                                  {"clang", 3.5, 99.5},
                                  {"Safari", 1.2, 20},
                                  {"WindowServer", 0.8, 12},
                                  {"Music", 0.3, 3}};
    s.model = "Mac17,9";
    return s;
}

constexpr int crowd = 18000;

// A record with more fans than any Mac has.
Status crowded(int second) {
    Status s = record(second);
    s.fans.assign(crowd, Status::FanInfo(4812 + second % 11, 2317, 7826, 4815));
    return s;
}

// CPU seconds per tick over `ticks` ticks, the status file rewritten before each.
double perTick(Model& model, const std::string& statusPath, int ticks, int& second,
               Status (*make)(int) = record) {
    double spent = 0;
    for (int i = 0; i < ticks; ++i) {
        make(++second).write(statusPath);
        const double start = cpuSeconds();
        model.tick();
        QCoreApplication::processEvents(); // layout and paint of an open panel
        spent += cpuSeconds() - start;
    }
    return spent / ticks;
}

// Counts the paints of one widget.
class PaintCounter : public QObject {
  public:
    int paints = 0;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return QObject::eventFilter(watched, event);
    }
};

// The end of bench/daily-log's week (its last day file is whole).
constexpr double weekEnd = 1740960000 + 7 * 86400 - 1;

// Milliseconds from the panel's opening to its first paint with the chart,
// the median of a few openings, against the hour's read alone, then the CPU
// of a tick with the panel open over that hour; prints them.
int firstDraw(const std::string& logFolder, const std::string& dir) {
    const Instant now = text::fromEpochSeconds(weekEnd);
    const std::string statusPath = dir + "/week-end.json";
    Status at = record(0);
    at.time = now;
    at.write(statusPath);
    Model model({dir + "/settings.json", statusPath, logFolder},
                {[now] { return now; }, std::chrono::steady_clock::now});
    LiveModel live(model);
    MenuContent panel(live);
    auto* chart = panel.findChild<HistoryChart*>();
    PaintCounter counter;
    chart->installEventFilter(&counter);
    std::vector<double> opens, reads;
    size_t points = 0;
    for (int i = 0; i < 7; ++i) {
        panel.hide();
        QCoreApplication::processEvents();
        const int before = counter.paints;
        QElapsedTimer timer;
        timer.start();
        panel.show();
        QCoreApplication::processEvents();
        opens.push_back(double(timer.nsecsElapsed()) * 1e-6);
        if (counter.paints == before) {
            std::fprintf(stderr, "menu-bar-bench: the chart was not drawn\n");
            return 1;
        }
        points = chart->history().points().size();

        History alone;
        timer.restart();
        alone.load(DailyLog(logFolder, 7), now);
        reads.push_back(double(timer.nsecsElapsed()) * 1e-6);
    }
    // Ticks with the hour drawn: each record joins the chart and the
    // panel is painted again.
    const int ticks = 200;
    double ticking = 0;
    for (int i = 1; i <= ticks; ++i) {
        Status next = record(i);
        next.time = now + std::chrono::seconds(2 * i);
        next.write(statusPath);
        const double start = cpuSeconds();
        model.tick();
        QCoreApplication::processEvents();
        ticking += cpuSeconds() - start;
    }
    if (points < 3000) {
        std::fprintf(stderr, "menu-bar-bench: the chart has %zu points of the last hour\n", points);
        return 1;
    }
    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    std::printf("menu-bar-first-draw: %.1f ms, the hour's read alone %.1f ms, %zu points; open "
                "tick with the hour drawn %.3f ms; load average %.1f\n",
                median(opens), median(reads), points, ticking / ticks * 1e3, loadAverage());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const fs::path dir = fs::temp_directory_path() / ("menu-bar-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string statusPath = (dir / "ventara.json").string();
    const std::string settingsPath = (dir / "settings.json").string();
    std::ofstream(settingsPath) << R"({"mode":"balanced","floor":20})";
    int second = 0;
    record(second).write(statusPath);

    // A log folder of its own, empty: the chart grows from the ticks alone.
    Model model({settingsPath, statusPath, (dir / "log").string()});
    LiveModel live(model);
    MenuContent panel(live);
    const int ticks = 2000;
    perTick(model, statusPath, 100, second); // warm up
    const double closed = perTick(model, statusPath, ticks, second);
    panel.show();
    perTick(model, statusPath, 100, second);
    const double open = perTick(model, statusPath, ticks / 4, second);

    // The reference: the status file alone, read and decoded.
    const auto readAlone = [&](int times) {
        double reading = 0;
        for (int i = 0; i < times; ++i) {
            const double start = cpuSeconds();
            const auto status = Status::read(statusPath);
            reading += cpuSeconds() - start;
            if (!status) return -1.0;
        }
        return reading / times;
    };
    const double reading = readAlone(ticks);

    perTick(model, statusPath, 5, second, crowded);
    const double crowdedOpen = perTick(model, statusPath, 50, second, crowded);
    const double crowdedReading = readAlone(50);
    if (!model.status() || model.status()->fans.size() != size_t(crowd)) {
        std::fprintf(stderr, "menu-bar-bench: the app did not take the record of %d fans in\n",
                     crowd);
        return 1;
    }
    const bool drawn = argc < 2 || firstDraw(argv[1], dir.string()) == 0;
    fs::remove_all(dir);
    if (reading < 0 || crowdedReading < 0 || !drawn) return 1;
    std::printf("menu-bar-tick: closed %.3f ms, open %.3f ms, status read alone %.3f ms; %d fans "
                "open %.3f ms, status read alone %.3f ms; load average %.1f\n",
                closed * 1e3, open * 1e3, reading * 1e3, crowd, crowdedOpen * 1e3,
                crowdedReading * 1e3, loadAverage());
    return 0;
}
