// The protocol log reader of the benchmark of frames as the compositor shows them, on excerpts of logs
// recorded from the clients it measures, and on the turns a log can take that the excerpts do not show;
// and the reader of each line, in the forms libwayland 1.21 and 1.23 write, that it and the tests share.

#include "ProtocolLines.h"
#include "ProtocolLog.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// brenvix on headless Weston (view_bench, with presentation feedback): the window's own surface commits its
// background once, a log line of the program's comes between, then the view's subsurface (@17) draws
// through four commits. Mesa's syncs and the view's frame callbacks share ids as they come free.
const char* const kBrenvixOnWeston = R"([ 935254.385]  -> wl_surface@15.attach(wl_buffer@34, 0, 0)
[ 935254.389]  -> wl_surface@15.damage_buffer(0, 0, 480, 480)
[ 935254.392]  -> wl_surface@15.commit()
2026-12-18 14:21:02.367 view_bench[23481:23481] OpenGL vendor:   Mesa/X.org
[ 935452.389] wl_callback@38.done(1)
[ 935452.396]  -> wl_surface@17.frame(new id wl_callback@38)
[ 935452.401]  -> wl_display@1.sync(new id wl_callback@33)
[ 935452.406]  -> wp_presentation@6.feedback(wl_surface@17, new id wp_presentation_feedback@36)
[ 935453.007]  -> wl_surface@17.attach(wl_buffer@42, 0, 0)
[ 935453.015]  -> wl_surface@17.damage(0, 0, 2147483647, 2147483647)
[ 935453.019]  -> wl_surface@17.commit()
[ 935453.023]  -> wl_display@1.sync(new id wl_callback@40)
[ 935453.149] wl_display@1.delete_id(33)
[ 935453.153] wl_display@1.delete_id(40)
[ 935456.957] wl_display@1.delete_id(37)
[ 935456.967] wp_presentation_feedback@37.sync_output(wl_output@25)
[ 935456.970] wp_presentation_feedback@37.sync_output(wl_output@8)
[ 935456.973] wp_presentation_feedback@37.presented(0, 1304, 654795647, 16666666, 0, 0, 0)
[ 935467.302] wl_display@1.delete_id(38)
[ 935467.325] wl_callback@38.done(1304654)
[ 935468.912] wl_buffer@20.release()
[ 935468.922] wl_callback@40.done(1)
[ 935469.003] wl_callback@33.done(1)
[ 935469.009]  -> wl_surface@17.frame(new id wl_callback@33)
[ 935469.014]  -> wl_display@1.sync(new id wl_callback@40)
[ 935469.018]  -> wp_presentation@6.feedback(wl_surface@17, new id wp_presentation_feedback@38)
[ 935469.592]  -> wl_surface@17.attach(wl_buffer@20, 0, 0)
[ 935469.598]  -> wl_surface@17.damage(0, 0, 2147483647, 2147483647)
[ 935469.602]  -> wl_surface@17.commit()
[ 935469.605]  -> wl_display@1.sync(new id wl_callback@37)
[ 935469.696] wl_display@1.delete_id(40)
[ 935469.700] wl_display@1.delete_id(37)
[ 935483.373] wl_display@1.delete_id(36)
[ 935483.399] wp_presentation_feedback@36.sync_output(wl_output@25)
[ 935483.415] wp_presentation_feedback@36.sync_output(wl_output@8)
[ 935483.418] wp_presentation_feedback@36.presented(0, 1304, 681184633, 16666666, 0, 0, 0)
[ 935485.591] wl_buffer@42.release()
[ 935485.603] wl_callback@37.done(1)
[ 935485.672] wl_callback@40.done(1)
[ 935485.677]  -> wl_display@1.sync(new id wl_callback@40)
[ 935485.682]  -> wp_presentation@6.feedback(wl_surface@17, new id wp_presentation_feedback@37)
[ 935486.186]  -> wl_surface@17.attach(wl_buffer@42, 0, 0)
[ 935486.192]  -> wl_surface@17.damage(0, 0, 2147483647, 2147483647)
[ 935486.196]  -> wl_surface@17.commit()
[ 935486.199]  -> wl_display@1.sync(new id wl_callback@36)
[ 935486.300] wl_display@1.delete_id(40)
[ 935486.303] wl_display@1.delete_id(38)
[ 935486.306] wl_display@1.delete_id(36)
[ 935486.309] wp_presentation_feedback@38.discarded()
[ 935493.712] wl_display@1.delete_id(33)
[ 935493.735] wl_callback@33.done(1304681)
[ 935502.297] wl_buffer@20.release()
[ 935502.317] wl_callback@36.done(1)
[ 935502.388] wl_callback@40.done(1)
[ 935502.394]  -> wl_surface@17.frame(new id wl_callback@40)
[ 935502.399]  -> wl_display@1.sync(new id wl_callback@36)
[ 935502.403]  -> wp_presentation@6.feedback(wl_surface@17, new id wp_presentation_feedback@33)
[ 935503.020]  -> wl_surface@17.attach(wl_buffer@20, 0, 0)
[ 935503.029]  -> wl_surface@17.damage(0, 0, 2147483647, 2147483647)
[ 935503.033]  -> wl_surface@17.commit()
[ 935503.036]  -> wl_display@1.sync(new id wl_callback@38)
)";

// brenvix on headless Weston 14, as libwayland 1.23 logs it: objects named with '#', each line led by the
// queue it went through (Mesa's have spaces in their names), events to surfaces without a listener
// logged as discarded. The window's surface (#21) commits its background once; the view's subsurface
// (#23) draws through four commits, each asked for; two of its four feedbacks are told.
const char* const kBrenvixOnWeston14 =
    R"([ 826743.103] {Default Queue}  -> wl_shm#7.create_pool(new id wl_shm_pool#35, fd 9, 921600)
[ 826743.110] {Default Queue}  -> wl_shm_pool#35.create_buffer(new id wl_buffer#36, 0, 480, 480, 1920, 1)
[ 826743.113] {Default Queue}  -> wl_shm_pool#35.destroy()
[ 826743.117] {Default Queue}  -> wl_surface#21.attach(wl_buffer#36, 0, 0)
[ 826743.119] {Default Queue}  -> wl_surface#21.damage_buffer(0, 0, 480, 480)
[ 826743.121] {Default Queue}  -> wl_surface#21.commit()
[ 826750.638] {Default Queue}  -> wl_surface#23.frame(new id wl_callback#37)
[ 826750.664] {Default Queue}  -> wp_presentation#6.feedback(wl_surface#23, new id wp_presentation_feedback#38)
[ 826750.685] {mesa egl surface queue}  -> wl_surface#23.attach(wl_buffer#26, 0, 0)
[ 826750.688] {mesa egl surface queue}  -> wl_surface#23.damage(0, 0, 2147483647, 2147483647)
[ 826752.331] {mesa egl surface queue}  -> wl_surface#23.commit()
[ 826752.338] {mesa egl surface queue}  -> wl_display#1.sync(new id wl_callback#39)
[ 826752.434] {mesa egl swrast display queue}  -> wl_shm#22.create_pool(new id wl_shm_pool#40, fd 6, 921600)
[ 826752.438] {mesa egl surface queue}  -> wl_shm_pool#40.create_buffer(new id wl_buffer#41, 0, 480, 480, 1920, 0)
[ 826752.441] {mesa egl surface queue}  -> wl_shm_pool#40.destroy()
[ 826752.644] {Display Queue} wl_display#1.delete_id(29)
[ 826752.653] {Display Queue} wl_display#1.delete_id(33)
[ 826752.655] {Display Queue} wl_display#1.delete_id(35)
[ 826752.657] {Display Queue} wl_display#1.delete_id(39)
[ 826752.659] {Default Queue} discarded wl_surface#21.enter(wl_output#19)
[ 826752.661] {Default Queue} discarded wl_surface#21.enter(wl_output#8)
[ 826752.663] {Default Queue} wl_surface#31.enter(wl_output#19)
[ 826752.668] {Default Queue} wl_surface#31.enter(wl_output#8)
[ 826752.669] {Default Queue} wl_surface#25.enter(wl_output#19)
[ 826752.671] {Default Queue} wl_surface#25.enter(wl_output#8)
[ 826752.673] {Default Queue} discarded wl_surface#23.enter(wl_output#19)
[ 826752.674] {Default Queue} discarded wl_surface#23.enter(wl_output#8)
[ 826762.294] {Display Queue} wl_display#1.delete_id(40)
[ 826762.318] {Display Queue} wl_display#1.delete_id(37)
[ 826762.320] {Default Queue} wl_callback#37.done(728456)
[ 826762.341] {Default Queue}  -> wl_surface#23.frame(new id wl_callback#37)
[ 826762.347] {Default Queue}  -> wp_presentation#6.feedback(wl_surface#23, new id wp_presentation_feedback#40)
[ 826762.381] {mesa egl surface queue} wl_callback#39.done(1)
[ 826762.402] {mesa egl surface queue}  -> wl_surface#23.attach(wl_buffer#41, 0, 0)
[ 826762.404] {mesa egl surface queue}  -> wl_surface#23.damage(0, 0, 2147483647, 2147483647)
[ 826763.689] {mesa egl surface queue}  -> wl_surface#23.commit()
[ 826763.696] {mesa egl surface queue}  -> wl_display#1.sync(new id wl_callback#39)
[ 826763.763] {Display Queue} wl_display#1.delete_id(39)
[ 826769.263] {mesa egl surface queue} wl_callback#39.done(1)
[ 826769.338] {mesa egl swrast display queue}  -> wl_shm#22.create_pool(new id wl_shm_pool#39, fd 6, 921600)
[ 826769.343] {mesa egl surface queue}  -> wl_shm_pool#39.create_buffer(new id wl_buffer#35, 0, 480, 480, 1920, 0)
[ 826769.345] {mesa egl surface queue}  -> wl_shm_pool#39.destroy()
[ 826778.281] {Display Queue} wl_display#1.delete_id(39)
[ 826778.302] {Display Queue} wl_display#1.delete_id(38)
[ 826778.303] {Default Queue} wp_presentation_feedback#38.sync_output(wl_output#19)
[ 826778.306] {Default Queue} wp_presentation_feedback#38.sync_output(wl_output#8)
[ 826778.307] {Default Queue} wp_presentation_feedback#38.presented(0, 728, 483420305, 16666666, 0, 0, 0)
[ 826788.803] {Display Queue} wl_display#1.delete_id(37)
[ 826788.821] {Default Queue} wl_callback#37.done(728483)
[ 826788.834] {Default Queue}  -> wl_surface#23.frame(new id wl_callback#37)
[ 826788.838] {Default Queue}  -> wp_presentation#6.feedback(wl_surface#23, new id wp_presentation_feedback#38)
[ 826788.850] {mesa egl surface queue}  -> wl_surface#23.attach(wl_buffer#35, 0, 0)
[ 826788.853] {mesa egl surface queue}  -> wl_surface#23.damage(0, 0, 2147483647, 2147483647)
[ 826790.139] {mesa egl surface queue}  -> wl_surface#23.commit()
[ 826790.146] {mesa egl surface queue}  -> wl_display#1.sync(new id wl_callback#39)
[ 826790.288] {Display Queue} wl_display#1.delete_id(39)
[ 826802.595] {mesa egl surface queue} wl_buffer#26.release()
[ 826802.611] {mesa egl surface queue} wl_callback#39.done(1)
[ 826804.816] {Display Queue} wl_display#1.delete_id(40)
[ 826804.822] {Default Queue} wp_presentation_feedback#40.sync_output(wl_output#19)
[ 826804.824] {Default Queue} wp_presentation_feedback#40.sync_output(wl_output#8)
[ 826804.826] {Default Queue} wp_presentation_feedback#40.presented(0, 728, 509957536, 16666666, 0, 0, 0)
[ 826815.310] {Display Queue} wl_display#1.delete_id(37)
[ 826815.324] {Default Queue} wl_callback#37.done(728509)
[ 826815.338] {Default Queue}  -> wl_surface#23.frame(new id wl_callback#37)
[ 826815.343] {Default Queue}  -> wp_presentation#6.feedback(wl_surface#23, new id wp_presentation_feedback#40)
[ 826815.356] {mesa egl surface queue}  -> wl_surface#23.attach(wl_buffer#26, 0, 0)
[ 826815.358] {mesa egl surface queue}  -> wl_surface#23.damage(0, 0, 2147483647, 2147483647)
[ 826815.987] {mesa egl surface queue}  -> wl_surface#23.commit()
[ 826815.993] {mesa egl surface queue}  -> wl_display#1.sync(new id wl_callback#39)
)";

// GTK 4's frame clock (gtk4-demo's gears) on headless Weston: two frame callbacks asked before each
// commit, both answered before the next.
const char* const kGtkOnWeston = R"([ 969564.615] wl_callback@20.done(1338744)
[ 969570.290]  -> wl_surface@7.frame(new id wl_callback@20)
[ 969573.913]  -> wl_surface@7.frame(new id wl_callback@21)
[ 969573.925]  -> wl_surface@7.attach(wl_buffer@19, 0, 0)
[ 969573.930]  -> wl_surface@7.damage(0, 0, 2147483647, 2147483647)
[ 969573.933]  -> wl_surface@7.commit()
[ 969583.771] wl_display@1.delete_id(20)
[ 969583.793] wl_display@1.delete_id(21)
[ 969583.797] wl_callback@20.done(1338771)
[ 969584.884] wl_buffer@22.release()
[ 969584.894] wl_callback@21.done(1338771)
[ 969590.583]  -> wl_surface@7.frame(new id wl_callback@21)
[ 969594.142]  -> wl_surface@7.frame(new id wl_callback@20)
[ 969594.154]  -> wl_surface@7.attach(wl_buffer@22, 0, 0)
[ 969594.159]  -> wl_surface@7.damage(0, 0, 2147483647, 2147483647)
[ 969594.163]  -> wl_surface@7.commit()
[ 969641.252] wl_display@1.delete_id(21)
[ 969641.308] wl_display@1.delete_id(20)
[ 969641.312] wl_callback@21.done(1338827)
[ 969642.340] wl_buffer@19.release()
[ 969642.347] wl_callback@20.done(1338827)
[ 969649.143]  -> wl_surface@7.frame(new id wl_callback@20)
[ 969652.893]  -> wl_surface@7.frame(new id wl_callback@21)
[ 969652.909]  -> wl_surface@7.attach(wl_buffer@19, 0, 0)
[ 969652.915]  -> wl_surface@7.damage(0, 0, 2147483647, 2147483647)
[ 969652.919]  -> wl_surface@7.commit()
[ 969670.381] wl_display@1.delete_id(20)
[ 969670.410] wl_display@1.delete_id(21)
[ 969670.414] wl_callback@20.done(1338858)
[ 969674.105] wl_buffer@22.release()
[ 969674.127] wl_callback@21.done(1338858)
[ 969681.767]  -> wl_surface@7.frame(new id wl_callback@21)
[ 969685.464]  -> wl_surface@7.frame(new id wl_callback@20)
[ 969685.478]  -> wl_surface@7.attach(wl_buffer@22, 0, 0)
[ 969685.483]  -> wl_surface@7.damage(0, 0, 2147483647, 2147483647)
[ 969685.487]  -> wl_surface@7.commit()
[ 969695.921] wl_display@1.delete_id(21)
[ 969695.957] wl_display@1.delete_id(20)
[ 969695.961] wl_callback@21.done(1338884)
[ 969696.381] wl_buffer@19.release()
[ 969696.388] wl_callback@20.done(1338884)
)";

// A callback the client dropped unanswered (its surface went): its id, once free, makes a sync, whose
// answer is not the frame's.
const char* const kIdOfADroppedCallbackComesBack =
    R"([   1000.000]  -> wl_surface@3.frame(new id wl_callback@9)
[   1000.010]  -> wl_surface@3.attach(wl_buffer@5, 0, 0)
[   1000.020]  -> wl_surface@3.commit()
[   1010.000] wl_display@1.delete_id(9)
[   1010.100]  -> wl_display@1.sync(new id wl_callback@9)
[   1010.200] wl_callback@9.done(1)
[   1016.000]  -> wl_surface@3.attach(wl_buffer@6, 0, 0)
[   1016.010]  -> wl_surface@3.commit()
)";

// A surface destroyed and another made with its id: two surfaces, each with its own first commit. A null
// attach (an unmap) is no buffer commit.
const char* const kIdOfADestroyedSurfaceComesBack =
    R"([   2000.000]  -> wl_compositor@4.create_surface(new id wl_surface@20)
[   2000.010]  -> wl_surface@20.attach(wl_buffer@5, 0, 0)
[   2000.020]  -> wl_surface@20.commit()
[   2016.010]  -> wl_surface@20.attach(wl_buffer@6, 0, 0)
[   2016.020]  -> wl_surface@20.commit()
[   2017.000]  -> wl_surface@20.attach(nil, 0, 0)
[   2017.010]  -> wl_surface@20.commit()
[   2018.000]  -> wl_surface@20.destroy()
[   2018.100] wl_display@1.delete_id(20)
[   2020.000]  -> wl_compositor@4.create_surface(new id wl_surface@20)
[   2020.010]  -> wl_surface@20.attach(wl_buffer@5, 0, 0)
[   2020.020]  -> wl_surface@20.commit()
[   2036.010]  -> wl_surface@20.attach(wl_buffer@6, 0, 0)
[   2036.020]  -> wl_surface@20.commit()
[   2052.010]  -> wl_surface@20.attach(wl_buffer@5, 0, 0)
[   2052.020]  -> wl_surface@20.commit()
)";

// libwayland's stamps wrap at 2^32 microseconds.
const char* const kAcrossTheClocksWrap = R"([4294966.900]  -> wl_surface@3.frame(new id wl_callback@9)
[4294966.950]  -> wl_surface@3.attach(wl_buffer@5, 0, 0)
[4294966.960]  -> wl_surface@3.commit()
[4294967.100] wl_callback@9.done(1)
[4294967.200]  -> wl_surface@3.attach(wl_buffer@6, 0, 0)
[4294967.210]  -> wl_surface@3.commit()
[      0.100]  -> wl_surface@3.attach(wl_buffer@5, 0, 0)
[      0.110]  -> wl_surface@3.commit()
)";

// One reading of one log and the totals it must give. The brenvix and GTK excerpts are each read
// twice, whole and through a window, so a count that is wrong only in the second reading points at
// how the window is applied, not at how the log's lines are paired.
struct Case {
    const char* what;
    const char* log;
    // Bounds in whole microseconds, where the log's stamps are milliseconds with three decimals:
    // 935469000 is the stamp 935469.000. With nullopt the log is read from end to end. The first
    // bound may be the greater one, since stamps wrap: {4294967000, 500} runs 296 us up to 2^32
    // and 500 us past it. No event in these logs falls exactly on a bound, so the cases do not
    // settle whether the ends belong to the window.
    std::optional<bench::LogWindow> window;
    // Spelled with '@' even for the log that names its objects with '#', because the reader works
    // on the older form. An id alone does not tell a surface: wl_surface@20 names two of them, one
    // after the other.
    const char* surface;
    // Counted for the surface above alone. The whole of kBrenvixOnWeston holds five commits, one
    // of wl_surface@15 and four of wl_surface@17, and 4 is expected.
    long commits;
    // Commits made with no frame callback of the surface answered since its commit before. A
    // surface's first commit is not among them, so a surface that never asks for a callback and
    // commits three times has 2, not 3.
    long unasked;
    // Counts the frame requests, not their answers or the commits: GTK asks twice for each commit,
    // so its four commits go with eight. A request counts by its own stamp. In the wrap case the
    // only one, at 4294966.900, comes 100 us before the window opens, so 0 is expected although
    // its answer falls inside.
    long framesAsked;
};

// The counts can be followed by hand. In kBrenvixOnWeston callback 38, asked at 935452.396, is
// answered at 935467.325, so the second commit, at 935469.602, was asked for. Callback 33, asked
// at 935469.009, is answered only at 935493.735: the third commit, at 935486.196, comes too early
// and is the one unasked, while the fourth, at 935503.033, is in order. The done of 33 at
// 935469.003 answers a sync that had the id before.
const Case kCases[] = {
    // The view's first commit has none before it; its third came before the callback asked with its
    // second was answered.
    {.what = "brenvix on Weston",
     .log = kBrenvixOnWeston,
     .window = std::nullopt,
     .surface = "wl_surface@17",
     .commits = 4,
     .unasked = 1,
     .framesAsked = 3},
    // The first commit in the window was asked for by an answer before it.
    {.what = "brenvix on Weston, a window",
     .log = kBrenvixOnWeston,
     .window = bench::LogWindow{935469000, 935490000},
     .surface = "wl_surface@17",
     .commits = 2,
     .unasked = 1,
     .framesAsked = 1},
    {.what = "GTK on Weston",
     .log = kGtkOnWeston,
     .window = std::nullopt,
     .surface = "wl_surface@7",
     .commits = 4,
     .unasked = 0,
     .framesAsked = 8},
    {.what = "GTK on Weston, a window",
     .log = kGtkOnWeston,
     .window = bench::LogWindow{969590000, 969660000},
     .surface = "wl_surface@7",
     .commits = 2,
     .unasked = 0,
     .framesAsked = 4},
    {.what = "a dropped callback's id made anew",
     .log = kIdOfADroppedCallbackComesBack,
     .window = std::nullopt,
     .surface = "wl_surface@3",
     .commits = 2,
     .unasked = 1,
     .framesAsked = 1},
    {.what = "a destroyed surface's id made anew",
     .log = kIdOfADestroyedSurfaceComesBack,
     .window = std::nullopt,
     .surface = "wl_surface@20",
     .commits = 3,
     .unasked = 2,
     .framesAsked = 0},
    {.what = "across the clock's wrap",
     .log = kAcrossTheClocksWrap,
     .window = bench::LogWindow{4294967000, 500},
     .surface = "wl_surface@3",
     .commits = 2,
     .unasked = 1,
     .framesAsked = 0},
    {.what = "brenvix on Weston 14, libwayland 1.23's form",
     .log = kBrenvixOnWeston14,
     .window = std::nullopt,
     .surface = "wl_surface@23",
     .commits = 4,
     .unasked = 0,
     .framesAsked = 4},
    {.what = "brenvix on Weston 14, a window",
     .log = kBrenvixOnWeston14,
     .window = bench::LogWindow{826760000, 826800000},
     .surface = "wl_surface@23",
     .commits = 2,
     .unasked = 0,
     .framesAsked = 2},
};

TEST(ProtocolLog, TheDrawnSurfacesCommitsAndThoseTheCompositorHadNotAskedFor) {
    for (const Case& c : kCases) {
        // The checks below are the same lines for all nine cases and carry on after a failure, so
        // only this name tells which log a failure came from.
        SCOPED_TRACE(c.what);
        // Reading uses the stream up, so each case makes its own, also where two cases share a
        // log.
        std::istringstream log(c.log);
        bench::DrawnSurface drawn = bench::readProtocolLog(log, c.window);
        // The three counts belong to whichever surface the reader picked. If this check fails too,
        // look at the choice of surface before the counting.
        EXPECT_EQ(drawn.surface, c.surface);
        // In the wrap case the commits at 4294967.210 and 0.110 are inside and the one at
        // 4294966.960 is not. A plain test for "at least the first bound and at most the second"
        // would find none, as no stamp is both at least 4294967000 and at most 500.
        EXPECT_EQ(drawn.commits, c.commits);
        // For the id made anew these are the commits at 2036.020 and 2052.020. Were the two
        // surfaces that had the id taken for one, there would be five commits with a buffer and
        // four of them unasked.
        EXPECT_EQ(drawn.unasked, c.unasked);
        // A request whose callback was dropped still counts: that case expects 1, though the only
        // done for id 9 answers the sync that took the id over, and its second commit is therefore
        // unasked.
        EXPECT_EQ(drawn.framesAsked, c.framesAsked);
    }
}

// An answer is matched to its question by id, and ids come back. In the first log feedback 36 is
// asked at 935452.406 and presented at 935483.418, and feedback 38 is asked at 935469.018 and
// discarded at 935486.309. A feedback 37 is presented at 935456.973, long before the view asks for
// a 37 of its own at 935485.682, so that answer must not be tied to the later question.
TEST(ProtocolLog, PresentationFeedbackInTheOrderAskedWithThoseUntoldLeftOut) {
    // Four asked of the view: the first shown, the second discarded, the last two not told in the excerpt.
    // One told of earlier, asked before the excerpt, is not the view's.
    std::istringstream log(kBrenvixOnWeston);
    bench::DrawnSurface drawn = bench::readProtocolLog(log);
    // Kept apart from the list, since an empty list could also mean that feedback was asked for
    // and none has been told yet.
    EXPECT_TRUE(drawn.feedbackAsked);
    // Fatal, because the checks after it index the list, and reading past a vector's end is
    // undefined.
    ASSERT_EQ(drawn.feedback.size(), 2u);
    EXPECT_TRUE(drawn.feedback[0].shown);
    // The presented event carries the seconds as a high and a low half, then the nanoseconds:
    // presented(0, 1304, 681184633, ...) is 1304 * 1'000'000'000 + 681'184'633. The stamp at the
    // head of the log line, 935483.418, is when the client logged the event and plays no part in
    // this value.
    EXPECT_EQ(drawn.feedback[0].when, 1304'681'184'633);
    // The event's fourth argument: nanoseconds from one refresh to the next, here those of a 60 Hz
    // output.
    EXPECT_EQ(drawn.feedback[0].refresh, 16'666'666);
    // Made of the two arguments after the refresh, the halves of one 64-bit count; both are 0 in
    // this log.
    EXPECT_EQ(drawn.feedback[0].counter, 0u);
    // A discarded feedback keeps its place in the list, so entries still follow the order of the
    // questions. Its frame never reached the screen, so there is no time to check.
    EXPECT_FALSE(drawn.feedback[1].shown);

    // This log is full of frame callbacks but has no wp_presentation request, so callbacks alone
    // must not set the flag.
    std::istringstream gtk(kGtkOnWeston);
    EXPECT_FALSE(bench::readProtocolLog(gtk).feedbackAsked);

    // libwayland 1.23's form: the two told, in the order asked; the two asked again with their ids, after,
    // untold.
    std::istringstream newer(kBrenvixOnWeston14);
    // The whole result is replaced, so nothing read from the first log can satisfy the checks that
    // follow.
    drawn = bench::readProtocolLog(newer);
    EXPECT_TRUE(drawn.feedbackAsked);
    // Four are asked: 38 at 826750.664, 40 at 826762.347, and the same two ids again at 826788.838
    // and 826815.343. Only the first two are answered, at 826778.307 and 826804.826. Id 40
    // belonged to a wl_shm_pool just before it became a feedback, so an id's past use by another
    // interface must not confuse the match.
    ASSERT_EQ(drawn.feedback.size(), 2u);
    EXPECT_TRUE(drawn.feedback[0].shown);
    EXPECT_EQ(drawn.feedback[0].when, 728'483'420'305);
    // This is 26'537'231 ns after the first, which is no whole number of refreshes: the time is
    // taken as the event gives it, not rounded to the refresh interval.
    EXPECT_EQ(drawn.feedback[1].when, 728'509'957'536);
    EXPECT_EQ(drawn.feedback[1].refresh, 16'666'666);
}

// A line of libwayland's log, in the form each release writes it, read into the older one; lines that are
// not libwayland's, or cut short, are not read.
TEST(ProtocolLog, EachLineIsReadInEitherFormIntoTheOlderOne) {
    // A line as some libwayland release writes it, and the parts it must be read into. Where text
    // is null the fields after it are not compared.
    struct LineCase {
        const char* what;
        const char* line;
        const char* text; // nullptr: not a line of libwayland's
        // True where the line has the arrow, which marks what the client sends; an event from the
        // compositor has none.
        bool request;
        // The word stays in text, between the stamp and the object, but must not end up in object.
        bool discarded;
        // The name without its braces. It may hold spaces, as in "mesa egl surface queue", so a
        // line cannot be taken apart at its spaces alone. Empty for the 1.21 form, which names no
        // queue.
        const char* queue;
        const char* object;
        const char* name;
        // Everything between the parenthesis after the name and the one that closes the line, as a
        // single string. A ')' inside a quoted title does not end it, and ids among the arguments
        // are in the '@' form too.
        const char* args;
    };
    // Each of the four lines that must not be read lacks something different: the program's line
    // has no bracketed stamp, the driver's has brackets with no time in them, the one cut short
    // has no closing parenthesis, and the last has no object before its name. The title needs the
    // R"x( form of raw string because it contains )" itself, which would end a plain one.
    const LineCase cases[] = {
        {.what = "1.21, a request",
         .line = "[ 935254.385]  -> wl_surface@15.attach(wl_buffer@34, 0, 0)",
         .text = "[ 935254.385]  -> wl_surface@15.attach(wl_buffer@34, 0, 0)",
         .request = true,
         .discarded = false,
         .queue = "",
         .object = "wl_surface@15",
         .name = "attach",
         .args = "wl_buffer@34, 0, 0"},
        {.what = "1.21, an event",
         .line = "[ 935452.389] wl_callback@38.done(1)",
         .text = "[ 935452.389] wl_callback@38.done(1)",
         .request = false,
         .discarded = false,
         .queue = "",
         .object = "wl_callback@38",
         .name = "done",
         .args = "1"},
        {.what = "1.23, a request through Mesa's queue",
         .line = "[ 826750.685] {mesa egl surface queue}  -> wl_surface#23.attach(wl_buffer#26, 0, 0)",
         .text = "[ 826750.685]  -> wl_surface@23.attach(wl_buffer@26, 0, 0)",
         .request = true,
         .discarded = false,
         .queue = "mesa egl surface queue",
         .object = "wl_surface@23",
         .name = "attach",
         .args = "wl_buffer@26, 0, 0"},
        {.what = "1.23, an event",
         .line = "[ 826762.320] {Default Queue} wl_callback#37.done(728456)",
         .text = "[ 826762.320] wl_callback@37.done(728456)",
         .request = false,
         .discarded = false,
         .queue = "Default Queue",
         .object = "wl_callback@37",
         .name = "done",
         .args = "728456"},
        {.what = "1.23, an event discarded",
         .line = "[ 826752.659] {Default Queue} discarded wl_surface#21.enter(wl_output#19)",
         .text = "[ 826752.659] discarded wl_surface@21.enter(wl_output@19)",
         .request = false,
         .discarded = true,
         .queue = "Default Queue",
         .object = "wl_surface@21",
         .name = "enter",
         .args = "wl_output@19"},
        {.what = "1.23, a new id of an interface the client does not know",
         .line =
             R"x([ 826667.527] {Default Queue}  -> wl_registry#2.bind(1, "wl_compositor", 4, new id [unknown]#4))x",
         .text = R"x([ 826667.527]  -> wl_registry@2.bind(1, "wl_compositor", 4, new id [unknown]@4))x",
         .request = true,
         .discarded = false,
         .queue = "Default Queue",
         .object = "wl_registry@2",
         .name = "bind",
         .args = R"x(1, "wl_compositor", 4, new id [unknown]@4)x"},
        {.what = "1.23, a string with '#' in it stays as it was",
         .line = R"x([ 826733.805] {Default Queue}  -> xdg_toplevel#28.set_title("take#2 (wl_surface#7)"))x",
         .text = R"x([ 826733.805]  -> xdg_toplevel@28.set_title("take#2 (wl_surface#7)"))x",
         .request = true,
         .discarded = false,
         .queue = "Default Queue",
         .object = "xdg_toplevel@28",
         .name = "set_title",
         .args = R"x("take#2 (wl_surface#7)")x"},
        {.what = "the program's own line",
         .line = "2027-01-04 15:32:07.669 brenvix[21:21] OpenGL vendor:   Mesa",
         .text = nullptr,
         .request = false,
         .discarded = false,
         .queue = "",
         .object = "",
         .name = "",
         .args = ""},
        {.what = "a driver's line in brackets",
         .line = "[Mesa] unsupported",
         .text = nullptr,
         .request = false,
         .discarded = false,
         .queue = "",
         .object = "",
         .name = "",
         .args = ""},
        {.what = "a line cut short as it was being written",
         .line = "[ 826750.685] {mesa egl surface queue}  -> wl_surface#23.attach(wl_buf",
         .text = nullptr,
         .request = false,
         .discarded = false,
         .queue = "",
         .object = "",
         .name = "",
         .args = ""},
        {.what = "no object",
         .line = "[ 826750.685] {Default Queue} done(1)",
         .text = nullptr,
         .request = false,
         .discarded = false,
         .queue = "",
         .object = "",
         .name = "",
         .args = ""},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.what);
        [&] { // a failed assertion ends this case alone
            std::optional<testing_support::ProtocolLine> read = testing_support::readProtocolLine(c.line);
            // Fails both ways: for a line of libwayland's that was not read, and for a foreign
            // line that was taken for one.
            ASSERT_EQ(read.has_value(), c.text != nullptr);
            // After the assertion above, an empty result and a null text go together, so leaving
            // here keeps both the empty optional and the null pointer out of the comparisons
            // below.
            if (!read)
                return; // the next case
            // The title's case shows the limit of the rewriting: xdg_toplevel#28 becomes
            // xdg_toplevel@28, while "take#2 (wl_surface#7)" inside the quotes keeps both its '#',
            // though the second looks just like an object.
            EXPECT_EQ(read->text, c.text);
            EXPECT_EQ(read->request, c.request);
            EXPECT_EQ(read->discarded, c.discarded);
            EXPECT_EQ(read->queue, c.queue);
            EXPECT_EQ(read->object, c.object);
            EXPECT_EQ(read->name, c.name);
            EXPECT_EQ(read->args, c.args);
        }();
    }
}

// A whole log, as the tests search it: libwayland's lines in the older form, the program's as they were.
TEST(ProtocolLog, AWholeLogKeepsTheProgramsLinesAndItsOrder) {
    // The last line breaks off inside a request and has no newline after it, as when a log is read
    // while its client is still writing.
    const char* const log =
        R"([ 826733.797] {Default Queue}  -> xdg_surface#27.get_toplevel(new id xdg_toplevel#28)
2027-01-04 15:32:07.669 brenvix[21:21] OpenGL vendor:   Mesa
[ 826733.816] {Default Queue}  -> wl_surface#21.commit()
[ 826733.821] {Default Queue}  -> wl_surface#21.att)";
    // Only lines that can be read are rewritten. The program's line passes through untouched, and
    // the one cut short keeps its queue and its '#', since it cannot be read; no newline is added
    // after it.
    EXPECT_EQ(testing_support::protocolLog(log),
              R"([ 826733.797]  -> xdg_surface@27.get_toplevel(new id xdg_toplevel@28)
2027-01-04 15:32:07.669 brenvix[21:21] OpenGL vendor:   Mesa
[ 826733.816]  -> wl_surface@21.commit()
[ 826733.821] {Default Queue}  -> wl_surface#21.att)");
    // Takes the same raw log, not the rewritten one, and gives just the lines that could be read,
    // in their order.
    std::vector<testing_support::ProtocolLine> lines = testing_support::protocolLines(log);
    // Two of the four: the program's line and the one cut short are left out. Fatal, as the list
    // is indexed next.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].name, "get_toplevel");
    // Index 1 is the third line of the log, the commit: places in this list count the lines read,
    // not the lines of the log.
    EXPECT_EQ(lines[1].object, "wl_surface@21");
}

} // namespace
