// A Wayland compositor that sends a client anything the protocol allows, drawn from a seed, and checks
// every request the client makes against the protocols' own rules. It runs on the real libwayland-server
// and offers what the application kit binds: wl_compositor, wl_subcompositor, wl_shm (libwayland's own,
// so that Mesa's software EGL and libdecor draw into real buffers, which are released as a compositor
// that has copied them does), xdg_wm_base, zxdg_decoration_manager_v1, wp_presentation, wl_output,
// wl_seat with a keyboard and a pointer, and xdg_activation_v1.
//
//   wayland_fuzz_compositor [--steps N] [--repeat K] [--terminate] [--display] SEED PROGRAM [ARGUMENT...]
//
// starts PROGRAM as its one client, on a socket pair handed over in WAYLAND_SOCKET (with --display: on a
// socket in a runtime directory of its own, named in WAYLAND_DISPLAY, for a client that knows no
// WAYLAND_SOCKET), and plays N (40)
// steps drawn from SEED: configures of sizes 0, 1, small, usual and far beyond any output, with states in
// any combination, several before the last was acknowledged; decoration modes that flip; outputs that
// come, change mode and scale, and go; the keyboard's and the pointer's focus coming and going, keys,
// motion and clicks; the seat's capabilities changing; a global removed; keymaps odd but valid (four
// layouts, two keys, no Latin layout) sent in the middle of the run, and layouts beyond the keymap's in
// the modifiers; pings. Frame callbacks are
// answered at once, late, out of order or never, and presentation feedback comes with any time, a refresh
// of 0 or absurd, or as discarded. Steps wait for the client's next commit or for the compositor's own
// timers. At the end the client is either asked to close its windows or sent SIGTERM, and must end with
// status 0; first its run loop must answer a ping. With --terminate the client is sent SIGTERM instead at a
// step drawn from the seed, in the middle of whatever it does, and must end the same way. With --repeat K
// the steps are drawn anew from the seed every K steps, so that the rounds play alike, and the client's
// least and peak resident memory in each round are compared: the last rounds' must not be more than an
// eighth (the peak's a quarter) above the early ones'.
//
// The steps are drawn from the seed alone; what is answered to each request (a frame callback's fate, a
// buffer released now or later) from the seed and that request's place among its kind, so that a seed
// plays the same again as far as the client's own order allows.
//
// The first rule broken ends the run: one line "Wayland fuzz: seed S: RULE", the client killed, status 1.
// A client that crashes, ends with another status, or does not end, fails the run the same way. The last
// line on standard output, in every case, is
//   seed=S events=E requests=R client_max_rss_kib=K [client_round_rss_kib=P1,P2,...
//   client_round_floor_kib=F1,F2,...] [sigterm_at_step=N] result=passed|failed
// with the events sent to the client, the requests checked, the client's peak resident memory (and each
// round's peak and floor) and the step a SIGTERM came at.
// WAYLAND_FUZZ_SHOW_CLIENT set shows the end of what the client wrote on a run that passed too.

#include "presentation-time-server-protocol.h"
#include "xdg-activation-v1-server-protocol.h"
#include "xdg-decoration-unstable-v1-server-protocol.h"
#include "xdg-shell-server-protocol.h"

#include <wayland-server.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {

// What a generous guard allows a client, on a loaded machine under the sanitizers, to end or to answer a
// ping: never a judgement of speed, only the bound past which it counts as hung.
constexpr int kHangGuardMs = 120000;

uint64_t gSeed = 0;
wl_display* gDisplay = nullptr;
wl_event_loop* gLoop = nullptr;
wl_client* gClient = nullptr;
pid_t gChild = -1;
bool gFailed = false;
bool gClientEnded = false;
int gClientStatus = 0;
uint64_t gEvents = 0;
uint64_t gRequests = 0;
std::string gClientErr; // the tail of what the client wrote
long gClientMaxRssKiB = 0;

std::mt19937_64 gScript; // the steps

// A draw for the answer to the `index`th request of `kind`: from the seed and that place alone.
uint64_t drawFor(uint32_t kind, uint64_t index) {
    std::seed_seq seq{static_cast<uint32_t>(gSeed), static_cast<uint32_t>(gSeed >> 32), kind,
                      static_cast<uint32_t>(index), static_cast<uint32_t>(index >> 32)};
    std::mt19937_64 engine(seq);
    return engine();
}

int pick(int below) {
    return static_cast<int>(gScript() % static_cast<uint64_t>(below));
}

void endRun();

void fail(const std::string& rule) {
    if (gFailed)
        return;
    gFailed = true;
    std::fprintf(stderr, "Wayland fuzz: seed %llu: %s\n", static_cast<unsigned long long>(gSeed),
                 rule.c_str());
    endRun();
}

// ---- the client's objects ----------------------------------------------------------------------------

struct Object {
    wl_resource* resource = nullptr;
    std::string interface;
    bool alive = true;
    // wl_surface
    std::string role; // "", "xdg_surface", "subsurface", "cursor"
    Object* roleObject = nullptr;
    bool attached = false; // an attach since the last commit
    wl_resource* pendingBuffer = nullptr;
    wl_resource* buffer = nullptr; // the committed one
    bool scaleSet = false;
    int32_t pendingScale = 1;
    int32_t scale = 1;
    std::vector<wl_resource*> pendingFrames;
    std::vector<wl_resource*> pendingFeedback;
    std::vector<Object*> outputsEntered;
    // xdg_surface
    Object* surface = nullptr;
    Object* toplevel = nullptr;
    std::vector<uint32_t> sentSerials;
    std::size_t nextAckable = 0; // sentSerials from here on may be acked
    bool acked = false;
    bool awaitingInitialCommit = true;
    bool roleGiven = false;
    // xdg_toplevel
    Object* xdgSurface = nullptr;
    Object* decoration = nullptr;
    int32_t minSize[2] = {0, 0}, maxSize[2] = {0, 0};
    int32_t pendingMin[2] = {0, 0}, pendingMax[2] = {0, 0};
    // zxdg_toplevel_decoration_v1
    uint32_t mode = ZXDG_TOPLEVEL_DECORATION_V1_MODE_CLIENT_SIDE;
    // xdg_activation_token_v1
    bool committed = false;
    // xdg_wm_base
    std::vector<uint32_t> pings;
    // wl_subsurface: its parent surface (its surface is `surface`)
    Object* parent = nullptr;
    // xdg_positioner
    bool sized = false, anchored = false;
};

std::vector<std::unique_ptr<Object>> gObjects;
std::unordered_map<wl_resource*, Object*> gByResource; // the live ones
std::vector<Object*> gSurfaces, gXdgSurfaces, gToplevels, gShells;

struct Output {
    wl_global* global = nullptr;
    int32_t width = 1920, height = 1080, refresh = 60000, scale = 1;
    bool removed = false;
    std::vector<Object*> resources;
};
std::vector<std::unique_ptr<Output>> gOutputs;

struct Seat {
    wl_global* global = nullptr;
    bool removed = false;
    uint32_t capabilities = WL_SEAT_CAPABILITY_KEYBOARD | WL_SEAT_CAPABILITY_POINTER;
    std::vector<Object*> seats, keyboards, pointers;
    // Those of a device the seat no longer has, which the client must release, lest they pile up.
    std::vector<Object*> orphans;
    Object* keyboardFocus = nullptr; // a wl_surface
    Object* pointerFocus = nullptr;
    std::vector<uint32_t> keysDown;
    std::vector<uint32_t> buttonsDown;
} gSeat;

std::string gKeymap;

// Keymaps odd but valid, as xkbcommon compiles them, the first at the start, another at a step now and then:
// the system's default; four layouts (four groups, the most a keymap holds); one with two keys and nothing
// else; one with no Latin layout. Empty: this system cannot compile it.
std::vector<std::string> gKeymaps;

const char kFewKeys[] = R"(xkb_keymap {
    xkb_keycodes "few" { minimum = 8; maximum = 255; <ESC> = 9; <AC01> = 38; };
    xkb_types "few" { type "ONE_LEVEL" { modifiers = none; level_name[Level1] = "Any"; }; };
    xkb_compatibility "few" { };
    xkb_symbols "few" { key <ESC> { [ Escape ] }; key <AC01> { [ a ] }; };
};
)";

void compileKeymaps() {
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    auto keep = [&](xkb_keymap* keymap) {
        std::string text;
        if (keymap) {
            char* made = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
            text = made ? made : "";
            std::free(made);
            xkb_keymap_unref(keymap);
        }
        gKeymaps.push_back(text);
    };
    auto named = [&](const char* layout) {
        xkb_rule_names names{};
        names.layout = layout;
        return context ? xkb_keymap_new_from_names(context, layout ? &names : nullptr,
                                                   XKB_KEYMAP_COMPILE_NO_FLAGS)
                       : nullptr;
    };
    keep(named(nullptr));
    keep(named("us,de,fr,ru"));
    keep(context ? xkb_keymap_new_from_string(context, kFewKeys, XKB_KEYMAP_FORMAT_TEXT_V1,
                                              XKB_KEYMAP_COMPILE_NO_FLAGS)
                 : nullptr);
    keep(named("ru"));
    if (context)
        xkb_context_unref(context);
}

// Another of the keymaps, from `draw`; the default where the one drawn cannot be had.
void chooseKeymap(uint64_t draw) {
    const std::string& chosen = gKeymaps[draw % gKeymaps.size()];
    gKeymap = chosen.empty() ? gKeymaps.front() : chosen;
}

// Buffers are libwayland's (wl_shm): watched for their end, and whether the compositor holds them.
struct BufferWatch {
    wl_listener listener;
    wl_resource* buffer;
    bool held = false;
};
std::map<wl_resource*, BufferWatch*> gBuffers;

// Frame callbacks and feedback answered later, in the order drawn.
struct LateFeedback {
    wl_resource* feedback;
    Object* surface;
};
std::vector<wl_resource*> gLateFrames;
std::vector<LateFeedback> gLateFeedback;
uint64_t gFrameCount = 0, gFeedbackCount = 0, gCommitCount = 0;

template <typename T>
void forget(std::vector<T*>& list, T* item) {
    std::erase(list, item);
}

uint32_t nowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint32_t>(now.tv_sec * 1000 + now.tv_nsec / 1000000);
}

uint32_t nextSerial() {
    return wl_display_next_serial(gDisplay);
}

// The serials of the events a request may name: a pointer's enter (wl_pointer.set_cursor), and a user's
// action, a button or a key pressed (xdg_toplevel.move, resize and show_window_menu, xdg_popup.grab).
std::vector<uint32_t> gEnterSerials, gActionSerials;

uint32_t enterSerial() {
    gEnterSerials.push_back(nextSerial());
    return gEnterSerials.back();
}

uint32_t actionSerial() {
    gActionSerials.push_back(nextSerial());
    return gActionSerials.back();
}

bool sent(const std::vector<uint32_t>& serials, uint32_t serial) {
    return std::find(serials.begin(), serials.end(), serial) != serials.end();
}

void bufferGone(wl_listener* listener, void*) {
    auto* watch = reinterpret_cast<BufferWatch*>(listener);
    gBuffers.erase(watch->buffer);
    for (Object* surface : gSurfaces) {
        if (surface->pendingBuffer == watch->buffer)
            surface->pendingBuffer = nullptr;
        if (surface->buffer == watch->buffer)
            surface->buffer = nullptr;
    }
    wl_list_remove(&listener->link);
    delete watch;
}

BufferWatch* watchBuffer(wl_resource* buffer) {
    auto found = gBuffers.find(buffer);
    if (found != gBuffers.end())
        return found->second;
    auto* watch = new BufferWatch{};
    watch->buffer = buffer;
    watch->listener.notify = &bufferGone;
    wl_resource_add_destroy_listener(buffer, &watch->listener);
    gBuffers[buffer] = watch;
    return watch;
}

void release(wl_resource* buffer) {
    auto found = gBuffers.find(buffer);
    if (found == gBuffers.end() || !found->second->held)
        return;
    found->second->held = false;
    wl_buffer_send_release(buffer);
}

void objectGone(wl_resource* resource) {
    auto* object = static_cast<Object*>(wl_resource_get_user_data(resource));
    object->alive = false;
    gByResource.erase(resource);
    object->resource = nullptr;
    if (object->interface == "wl_callback" || object->interface == "wp_presentation_feedback")
        return;
    forget(gSurfaces, object);
    forget(gXdgSurfaces, object);
    forget(gToplevels, object);
    forget(gShells, object);
    forget(gSeat.seats, object);
    forget(gSeat.keyboards, object);
    forget(gSeat.pointers, object);
    forget(gSeat.orphans, object);
    for (auto& output : gOutputs)
        forget(output->resources, object);
    for (Object* surface : gSurfaces)
        forget(surface->outputsEntered, object);
    if (gSeat.keyboardFocus == object)
        gSeat.keyboardFocus = nullptr;
    if (gSeat.pointerFocus == object)
        gSeat.pointerFocus = nullptr;
    std::erase_if(gLateFeedback, [&](const LateFeedback& late) { return late.surface == object; });
    for (auto& other : gObjects) {
        if (other->roleObject == object)
            other->roleObject = nullptr;
        if (other->surface == object)
            other->surface = nullptr;
        if (other->toplevel == object)
            other->toplevel = nullptr;
        if (other->xdgSurface == object)
            other->xdgSurface = nullptr;
        if (other->decoration == object)
            other->decoration = nullptr;
        if (other->parent == object)
            other->parent = nullptr;
    }
}

int request(const void*, void* target, uint32_t opcode, const wl_message* message, wl_argument* arguments);

Object* adopt(wl_resource* resource, const std::string& interface) {
    auto object = std::make_unique<Object>();
    object->resource = resource;
    object->interface = interface;
    Object* raw = object.get();
    gObjects.push_back(std::move(object));
    gByResource[resource] = raw;
    wl_resource_set_dispatcher(resource, &request, nullptr, raw, &objectGone);
    return raw;
}

Object* objectOf(wl_resource* resource) {
    // Only our own objects are here; libwayland's (shm pools, buffers) are not.
    auto found = gByResource.find(resource);
    return found == gByResource.end() ? nullptr : found->second;
}

// ---- events --------------------------------------------------------------------------------------------

void sendConfigure(Object* toplevel, int32_t width, int32_t height, const std::vector<uint32_t>& states,
                   bool withDecoration, uint32_t mode) {
    Object* xdgSurface = toplevel->xdgSurface;
    if (!xdgSurface)
        return;
    wl_array array;
    wl_array_init(&array);
    for (uint32_t state : states) {
        auto* slot = static_cast<uint32_t*>(wl_array_add(&array, sizeof(uint32_t)));
        *slot = state;
    }
    xdg_toplevel_send_configure(toplevel->resource, width, height, &array);
    wl_array_release(&array);
    if (withDecoration && toplevel->decoration) {
        toplevel->decoration->mode = mode;
        zxdg_toplevel_decoration_v1_send_configure(toplevel->decoration->resource, mode);
    }
    uint32_t serial = nextSerial();
    xdgSurface->sentSerials.push_back(serial);
    xdg_surface_send_configure(xdgSurface->resource, serial);
}

// A size as a compositor may give one: 0 (the client chooses), 1, small, usual, or far beyond any output
// (in one direction, or both within what a test machine's memory bears).
std::pair<int32_t, int32_t> drawSize(const std::function<int(int)>& draw) {
    auto one = [&]() -> int32_t {
        switch (draw(6)) {
        case 0:
            return 0;
        case 1:
            return 1;
        case 2:
            return 2 + draw(40);
        case 3:
            return 100 + draw(1200);
        case 4:
            return 300 + draw(700);
        default:
            return 4000 + draw(16000);
        }
    };
    int32_t width = one(), height = one();
    while (static_cast<int64_t>(width) * height > 8000000) // 32 MB a buffer
        height /= 2;
    return {width, height};
}

std::vector<uint32_t> drawStates(const std::function<int(int)>& draw) {
    static const uint32_t all[] = {XDG_TOPLEVEL_STATE_MAXIMIZED,  XDG_TOPLEVEL_STATE_FULLSCREEN,
                                   XDG_TOPLEVEL_STATE_RESIZING,   XDG_TOPLEVEL_STATE_ACTIVATED,
                                   XDG_TOPLEVEL_STATE_TILED_LEFT, XDG_TOPLEVEL_STATE_TILED_RIGHT,
                                   XDG_TOPLEVEL_STATE_TILED_TOP,  XDG_TOPLEVEL_STATE_TILED_BOTTOM};
    std::vector<uint32_t> states;
    for (uint32_t state : all)
        if (draw(3) == 0)
            states.push_back(state);
    return states;
}

void configureFromScript(Object* toplevel) {
    auto draw = [](int below) { return pick(below); };
    auto [width, height] = drawSize(draw);
    bool flip = pick(4) == 0;
    uint32_t mode =
        pick(2) ? ZXDG_TOPLEVEL_DECORATION_V1_MODE_CLIENT_SIDE : ZXDG_TOPLEVEL_DECORATION_V1_MODE_SERVER_SIDE;
    sendConfigure(toplevel, width, height, drawStates(draw), flip, mode);
}

void answerFrame(wl_resource* callback) {
    wl_callback_send_done(callback, nowMs());
    wl_resource_destroy(callback);
}

void answerFeedback(wl_resource* feedback, Object* surface, uint64_t draw) {
    if (draw % 4 == 0 || !surface) {
        wp_presentation_feedback_send_discarded(feedback);
        wl_resource_destroy(feedback);
        return;
    }
    for (Object* output : surface->outputsEntered)
        if (output->alive && wl_resource_get_client(output->resource) == wl_resource_get_client(feedback))
            wp_presentation_feedback_send_sync_output(feedback, output->resource);
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t seconds = static_cast<uint64_t>(now.tv_sec);
    uint32_t nanoseconds = static_cast<uint32_t>(now.tv_nsec);
    switch ((draw >> 3) % 5) {
    case 0:
        seconds = 0;
        nanoseconds = 0;
        break; // the clock's start
    case 1:
        seconds = 0xffffffffffffull;
        nanoseconds = 999999999;
        break; // far ahead
    case 2:
        seconds = seconds > 1000 ? seconds - 1000 : 0;
        break; // long ago
    default:
        break; // now
    }
    static const uint32_t refreshes[] = {0, 16666666, 1, 0xffffffffu, 6944444};
    uint32_t refresh = refreshes[(draw >> 7) % 5];
    uint64_t sequence = (draw >> 11) % 3 == 0 ? 0 : (draw >> 16);
    uint32_t flags = static_cast<uint32_t>((draw >> 40) % 16);
    wp_presentation_feedback_send_presented(
        feedback, static_cast<uint32_t>(seconds >> 32), static_cast<uint32_t>(seconds), nanoseconds, refresh,
        static_cast<uint32_t>(sequence >> 32), static_cast<uint32_t>(sequence), flags);
    wl_resource_destroy(feedback);
}

std::mt19937_64 gEndingDraws; // what the end answers, apart from the steps

void answerLate(bool all, std::mt19937_64& engine = gScript) {
    // Out of order: the late ones are answered in an order drawn, some or all of them.
    std::shuffle(gLateFrames.begin(), gLateFrames.end(), engine);
    std::size_t frames = all ? gLateFrames.size() : gLateFrames.size() / 2 + (gLateFrames.empty() ? 0 : 1);
    for (std::size_t i = 0; i < frames; ++i)
        answerFrame(gLateFrames[i]);
    gLateFrames.erase(gLateFrames.begin(), gLateFrames.begin() + static_cast<std::ptrdiff_t>(frames));
    std::shuffle(gLateFeedback.begin(), gLateFeedback.end(), engine);
    std::vector<LateFeedback> late;
    late.swap(gLateFeedback);
    for (const LateFeedback& entry : late)
        answerFeedback(entry.feedback, entry.surface, engine());
}

void sendOutput(Output& output, Object* resource) {
    wl_output_send_geometry(resource->resource, 0, 0, 300, 200, WL_OUTPUT_SUBPIXEL_UNKNOWN, "fuzz", "output",
                            WL_OUTPUT_TRANSFORM_NORMAL);
    wl_output_send_mode(resource->resource, WL_OUTPUT_MODE_CURRENT, output.width, output.height,
                        output.refresh);
    wl_output_send_scale(resource->resource, output.scale);
    wl_output_send_done(resource->resource);
}

void bindOutput(wl_client* client, void* data, uint32_t version, uint32_t id) {
    auto* output = static_cast<Output*>(data);
    wl_resource* resource = wl_resource_create(client, &wl_output_interface, static_cast<int>(version), id);
    Object* object = adopt(resource, "wl_output");
    output->resources.push_back(object);
    sendOutput(*output, object);
}

void addOutput() {
    auto output = std::make_unique<Output>();
    static const int32_t scales[] = {1, 1, 2, 3};
    output->scale = scales[pick(4)];
    output->width = 640 + pick(3200);
    output->height = 480 + pick(2000);
    output->refresh = pick(3) == 0 ? 0 : 30000 + pick(200000);
    output->global = wl_global_create(gDisplay, &wl_output_interface, 2, output.get(), &bindOutput);
    gOutputs.push_back(std::move(output));
}

Output* liveOutput(const std::function<int(int)>& draw = pick) {
    std::vector<Output*> live;
    for (auto& output : gOutputs)
        if (!output->removed)
            live.push_back(output.get());
    return live.empty() ? nullptr : live[static_cast<std::size_t>(draw(static_cast<int>(live.size())))];
}

void enterOutput(Object* surface, Output& output) {
    for (Object* resource : output.resources) {
        if (std::find(surface->outputsEntered.begin(), surface->outputsEntered.end(), resource) !=
            surface->outputsEntered.end())
            continue;
        wl_surface_send_enter(surface->resource, resource->resource);
        surface->outputsEntered.push_back(resource);
    }
}

void removeOutput(Output& output) {
    for (Object* resource : output.resources)
        for (Object* surface : gSurfaces)
            if (std::find(surface->outputsEntered.begin(), surface->outputsEntered.end(), resource) !=
                surface->outputsEntered.end()) {
                wl_surface_send_leave(surface->resource, resource->resource);
                forget(surface->outputsEntered, resource);
            }
    output.removed = true;
    wl_global_remove(output.global); // destroyed with the display: the client may still bind it meanwhile
}

// The layout a modifiers event names: now and then one beyond those the keymap has (the client wraps it).
uint32_t modifierGroup() {
    static uint64_t sent = 0;
    uint64_t draw = drawFor(10, sent++);
    return draw % 3 == 0 ? static_cast<uint32_t>((draw >> 8) % 5) : 0;
}

void sendKeymap(Object* keyboard) {
    int fd = memfd_create("fuzz-keymap", MFD_CLOEXEC);
    if (fd < 0 ||
        write(fd, gKeymap.c_str(), gKeymap.size() + 1) != static_cast<ssize_t>(gKeymap.size() + 1)) {
        std::perror("Wayland fuzz: the keymap cannot be written");
        std::exit(1);
    }
    wl_keyboard_send_keymap(keyboard->resource, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                            static_cast<uint32_t>(gKeymap.size() + 1));
    close(fd);
    if (wl_resource_get_version(keyboard->resource) >= 4) {
        static uint64_t keyboards = 0;
        uint64_t draw = drawFor(5, keyboards++);
        wl_keyboard_send_repeat_info(keyboard->resource,
                                     draw % 3 == 0 ? 0 : 25 + static_cast<int32_t>(draw % 50),
                                     200 + static_cast<int32_t>((draw >> 8) % 600));
    }
}

void bindSeat(wl_client* client, void*, uint32_t version, uint32_t id) {
    wl_resource* resource = wl_resource_create(client, &wl_seat_interface, static_cast<int>(version), id);
    Object* object = adopt(resource, "wl_seat");
    gSeat.seats.push_back(object);
    wl_seat_send_capabilities(resource, gSeat.capabilities);
    if (version >= 2)
        wl_seat_send_name(resource, "fuzz");
}

void bindGeneric(wl_client* client, void* data, uint32_t version, uint32_t id) {
    auto* interface = static_cast<const wl_interface*>(data);
    wl_resource* resource = wl_resource_create(client, interface, static_cast<int>(version), id);
    Object* object = adopt(resource, interface->name);
    if (interface == &xdg_wm_base_interface)
        gShells.push_back(object);
    if (interface == &wp_presentation_interface)
        wp_presentation_send_clock_id(resource, CLOCK_MONOTONIC);
}

// ---- the rules -----------------------------------------------------------------------------------------

bool gScriptStarted = false; // from the first window's first configure on
void scheduleStep();

std::string describe(Object* object) {
    return object->interface + "@" + std::to_string(wl_resource_get_id(object->resource));
}

void commit(Object* surface) {
    ++gCommitCount;
    Object* xdgSurface = surface->role == "xdg_surface" ? surface->roleObject : nullptr;
    bool newBuffer = surface->attached && surface->pendingBuffer;
    if (xdgSurface) {
        if (!xdgSurface->roleGiven) {
            fail("wl_surface.commit: " + describe(xdgSurface) +
                 " is committed before it was given a role object (xdg_surface error not_constructed)");
            return;
        }
        if (newBuffer && !xdgSurface->acked) {
            fail("wl_surface.commit: a buffer attached to " + describe(xdgSurface) +
                 " before its first configure was acknowledged (xdg_surface error unconfigured_buffer)");
            return;
        }
        Object* toplevel = xdgSurface->toplevel;
        if (!toplevel)
            return; // its role object was destroyed: the surface is unmapped and shows nothing
        std::copy(toplevel->pendingMin, toplevel->pendingMin + 2, toplevel->minSize);
        std::copy(toplevel->pendingMax, toplevel->pendingMax + 2, toplevel->maxSize);
        for (int i = 0; i < 2; ++i)
            if (toplevel->maxSize[i] != 0 && toplevel->minSize[i] != 0 &&
                toplevel->maxSize[i] < toplevel->minSize[i]) {
                fail("wl_surface.commit: " + describe(toplevel) + " has a maximum size below its minimum (" +
                     std::to_string(toplevel->maxSize[i]) + " < " + std::to_string(toplevel->minSize[i]) +
                     ": xdg_toplevel error invalid_size)");
                return;
            }
    }
    if (surface->scaleSet)
        surface->scale = surface->pendingScale;
    surface->scaleSet = false;
    if (surface->attached) {
        wl_resource* previous = surface->buffer;
        surface->buffer = surface->pendingBuffer;
        surface->pendingBuffer = nullptr;
        if (previous && previous != surface->buffer)
            release(previous);
        if (surface->buffer)
            watchBuffer(surface->buffer)->held = true;
        else if (xdgSurface && !xdgSurface->awaitingInitialCommit) {
            // A null buffer unmaps the window: it must make its initial commit again.
            xdgSurface->awaitingInitialCommit = true;
            xdgSurface->acked = false;
        }
    }
    surface->attached = false;
    if (surface->buffer) {
        wl_shm_buffer* shm = wl_shm_buffer_get(surface->buffer);
        if (shm) {
            int32_t width = wl_shm_buffer_get_width(shm), height = wl_shm_buffer_get_height(shm);
            if (width % surface->scale != 0 || height % surface->scale != 0) {
                fail("wl_surface.commit: " + describe(surface) + " has a buffer of " + std::to_string(width) +
                     " x " + std::to_string(height) + ", not a multiple of its scale " +
                     std::to_string(surface->scale) + " (wl_surface error invalid_size)");
                return;
            }
        }
        // A compositor that copied the buffer gives it back at once; one that shows it, at the next.
        if (drawFor(1, gCommitCount) % 2 == 0)
            release(surface->buffer);
    }
    if (xdgSurface && xdgSurface->awaitingInitialCommit && !surface->buffer) {
        xdgSurface->awaitingInitialCommit = false;
        std::mt19937_64 engine(drawFor(2, gCommitCount));
        auto draw = [&](int below) { return static_cast<int>(engine() % static_cast<uint64_t>(below)); };
        auto [width, height] = drawSize(draw);
        sendConfigure(xdgSurface->toplevel, width, height, drawStates(draw), true,
                      draw(2) ? ZXDG_TOPLEVEL_DECORATION_V1_MODE_CLIENT_SIDE
                              : ZXDG_TOPLEVEL_DECORATION_V1_MODE_SERVER_SIDE);
        if (Output* output = liveOutput(draw))
            enterOutput(surface, *output);
        if (!gScriptStarted) {
            gScriptStarted = true;
            scheduleStep();
        }
    }
    for (wl_resource* callback : surface->pendingFrames) {
        switch (drawFor(3, gFrameCount++) % 10) {
        case 0:
            break; // never
        case 1:
        case 2:
        case 3:
        case 4:
            gLateFrames.push_back(callback);
            break;
        default:
            answerFrame(callback);
            break;
        }
    }
    surface->pendingFrames.clear();
    for (wl_resource* feedback : surface->pendingFeedback) {
        uint64_t draw = drawFor(4, gFeedbackCount++);
        if (draw % 3 == 0)
            gLateFeedback.push_back({feedback, surface});
        else
            answerFeedback(feedback, surface, draw >> 2);
    }
    surface->pendingFeedback.clear();
}

int request(const void*, void* target, uint32_t, const wl_message* message, wl_argument* arguments) {
    auto* resource = static_cast<wl_resource*>(target);
    auto* self = static_cast<Object*>(wl_resource_get_user_data(resource));
    ++gRequests;
    if (gFailed)
        return 0;
    const std::string name = message->name;
    const std::string& interface = self->interface;
    const std::string what = interface + "." + name;

    // New objects, made before the rules look at them.
    std::vector<Object*> made;
    int index = 0;
    for (const char* type = message->signature; *type; ++type) {
        if (std::isdigit(static_cast<unsigned char>(*type)) || *type == '?')
            continue;
        if (*type == 'n' && message->types[index]) {
            wl_resource* child = wl_resource_create(wl_resource_get_client(resource), message->types[index],
                                                    wl_resource_get_version(resource), arguments[index].n);
            if (!child) {
                wl_client_post_no_memory(wl_resource_get_client(resource));
                return 0;
            }
            made.push_back(adopt(child, message->types[index]->name));
        } else if (*type == 'h') {
            close(arguments[index].h);
        }
        ++index;
    }
    auto argObject = [&](int at) {
        return arguments[at].o ? objectOf(reinterpret_cast<wl_resource*>(arguments[at].o)) : nullptr;
    };

    if (interface == "wl_compositor" && name == "create_surface") {
        gSurfaces.push_back(made[0]);
    } else if (interface == "wl_surface") {
        if (name == "attach") {
            self->attached = true;
            self->pendingBuffer = reinterpret_cast<wl_resource*>(arguments[0].o);
            if (self->pendingBuffer)
                watchBuffer(self->pendingBuffer);
            if (self->role == "xdg_surface" && self->roleObject && self->pendingBuffer &&
                !self->roleObject->acked && self->roleObject->awaitingInitialCommit) {
                fail("wl_surface.attach: a buffer attached to " + describe(self->roleObject) +
                     " before its first configure (xdg_surface error unconfigured_buffer)");
                return 0;
            }
        } else if (name == "frame") {
            self->pendingFrames.push_back(made[0]->resource);
        } else if (name == "set_buffer_scale") {
            if (arguments[0].i <= 0) {
                fail("wl_surface.set_buffer_scale: scale " + std::to_string(arguments[0].i) +
                     " is not positive (wl_surface error invalid_scale)");
                return 0;
            }
            self->scaleSet = true;
            self->pendingScale = arguments[0].i;
        } else if (name == "set_buffer_transform") {
            if (arguments[0].i < 0 || arguments[0].i > WL_OUTPUT_TRANSFORM_FLIPPED_270) {
                fail("wl_surface.set_buffer_transform: " + std::to_string(arguments[0].i) +
                     " is not a transform (wl_surface error invalid_transform)");
                return 0;
            }
        } else if (name == "commit") {
            commit(self);
        } else if (name == "destroy") {
            if (self->role == "xdg_surface" && self->roleObject && self->roleObject->alive) {
                // wl_surface: a role object must be destroyed before its wl_surface.
                fail("wl_surface.destroy: " + describe(self) + " is destroyed before its " +
                     describe(self->roleObject) + " (wl_surface error defunct_role_object)");
                return 0;
            }
            for (wl_resource* feedback : self->pendingFeedback) {
                wp_presentation_feedback_send_discarded(feedback);
                wl_resource_destroy(feedback);
            }
            self->pendingFeedback.clear();
            for (auto& late : gLateFeedback)
                if (late.surface == self)
                    late.surface = nullptr;
            wl_resource_destroy(resource);
        }
    } else if (interface == "wl_subcompositor" && name == "get_subsurface") {
        Object* surface = argObject(1);
        Object* parent = argObject(2);
        if (surface && (!surface->role.empty() && surface->role != "subsurface")) {
            fail("wl_subcompositor.get_subsurface: " + describe(surface) + " already has the role " +
                 surface->role + " (wl_subcompositor error bad_surface)");
            return 0;
        }
        if (surface && surface->roleObject && surface->roleObject->alive) {
            fail("wl_subcompositor.get_subsurface: " + describe(surface) +
                 " is already a sub-surface (wl_subcompositor error bad_surface)");
            return 0;
        }
        if (surface == parent) {
            fail("wl_subcompositor.get_subsurface: a surface made its own parent (wl_subcompositor error "
                 "bad_parent)");
            return 0;
        }
        // Nor may the parent be one of the surface's descendants.
        for (Object* above = parent; surface && above && above->role == "subsurface" && above->roleObject;
             above = above->roleObject->parent)
            if (above->roleObject->parent == surface) {
                fail("wl_subcompositor.get_subsurface: " + describe(surface) + " made a sub-surface of " +
                     describe(parent) + ", one of its descendants (wl_subcompositor error bad_parent)");
                return 0;
            }
        if (surface) {
            surface->role = "subsurface";
            surface->roleObject = made[0];
            made[0]->surface = surface;
            made[0]->parent = parent;
        }
    } else if (interface == "wl_subsurface" && (name == "place_above" || name == "place_below")) {
        // The reference must be the parent or a sibling: a surface whose own sub-surface has the same parent.
        Object* reference = argObject(0);
        bool sibling = reference && reference != self->surface && reference->role == "subsurface" &&
                       reference->roleObject && reference->roleObject->alive &&
                       reference->roleObject->parent == self->parent;
        if (self->parent && reference != self->parent && !sibling) {
            fail(what + ": " + (reference ? describe(reference) : std::string("no surface")) +
                 " is neither the parent nor a sibling of " +
                 (self->surface ? describe(self->surface) : describe(self)) +
                 " (wl_subsurface error bad_surface)");
            return 0;
        }
    } else if (interface == "wl_pointer" && name == "set_cursor") {
        if (!sent(gEnterSerials, arguments[0].u)) {
            fail("wl_pointer.set_cursor: serial " + std::to_string(arguments[0].u) +
                 " is not one of a wl_pointer.enter sent (it must be the enter's serial)");
            return 0;
        }
        Object* surface = argObject(1);
        if (surface && !surface->role.empty() && surface->role != "cursor") {
            fail("wl_pointer.set_cursor: " + describe(surface) + " already has the role " + surface->role +
                 " (wl_pointer error role)");
            return 0;
        }
        if (surface)
            surface->role = "cursor";
    } else if (interface == "xdg_wm_base") {
        if (name == "get_xdg_surface") {
            Object* surface = argObject(1);
            if (!surface) {
                fail("xdg_wm_base.get_xdg_surface: no surface");
                return 0;
            }
            if (!surface->role.empty() && surface->role != "xdg_surface") {
                fail("xdg_wm_base.get_xdg_surface: " + describe(surface) + " already has the role " +
                     surface->role + " (xdg_wm_base error role)");
                return 0;
            }
            if (surface->roleObject && surface->roleObject->alive) {
                fail("xdg_wm_base.get_xdg_surface: " + describe(surface) +
                     " already has an xdg_surface (xdg_surface error already_constructed)");
                return 0;
            }
            if (surface->buffer || (surface->attached && surface->pendingBuffer)) {
                fail("xdg_wm_base.get_xdg_surface: " + describe(surface) +
                     " has a buffer attached or committed (xdg_surface error unconfigured_buffer)");
                return 0;
            }
            surface->role = "xdg_surface";
            surface->roleObject = made[0];
            made[0]->surface = surface;
            gXdgSurfaces.push_back(made[0]);
        } else if (name == "create_positioner") {
            // made[0] is the xdg_positioner, with its size and anchor rectangle unset
        } else if (name == "pong") {
            auto found = std::find(self->pings.begin(), self->pings.end(), arguments[0].u);
            if (found == self->pings.end()) {
                fail("xdg_wm_base.pong: serial " + std::to_string(arguments[0].u) + " was never pinged");
                return 0;
            }
            self->pings.erase(found);
        } else if (name == "destroy") {
            for (Object* xdgSurface : gXdgSurfaces)
                if (xdgSurface->alive) {
                    fail("xdg_wm_base.destroy: " + describe(xdgSurface) +
                         " is still alive (xdg_wm_base error defunct_surfaces)");
                    return 0;
                }
            wl_resource_destroy(resource);
        }
    } else if (interface == "xdg_surface") {
        if (name == "get_toplevel") {
            if (self->toplevel) {
                fail("xdg_surface.get_toplevel: " + describe(self) +
                     " has a role object already (xdg_surface error already_constructed)");
                return 0;
            }
            self->toplevel = made[0];
            self->roleGiven = true;
            made[0]->xdgSurface = self;
            gToplevels.push_back(made[0]);
        } else if (name == "get_popup") {
            Object* parent = argObject(1);
            Object* positioner = argObject(2);
            if (!positioner || !positioner->sized || !positioner->anchored) {
                fail("xdg_surface.get_popup: the positioner has no " +
                     std::string(positioner && positioner->sized ? "anchor rectangle" : "size") +
                     " (xdg_wm_base error invalid_positioner)");
                return 0;
            }
            if (parent == self) {
                fail("xdg_surface.get_popup: " + describe(self) +
                     " made its own parent (xdg_wm_base error "
                     "invalid_popup_parent)");
                return 0;
            }
            self->toplevel = made[0]; // a role object: the rules of configures are the same
            self->roleGiven = true;
            made[0]->xdgSurface = self;
        } else if (name == "set_window_geometry") {
            if (arguments[2].i <= 0 || arguments[3].i <= 0) {
                fail("xdg_surface.set_window_geometry: width and height must be greater than zero, not " +
                     std::to_string(arguments[2].i) + " x " + std::to_string(arguments[3].i) +
                     " (xdg_surface error invalid_size)");
                return 0;
            }
        } else if (name == "ack_configure") {
            uint32_t serial = arguments[0].u;
            auto found = std::find(self->sentSerials.begin(), self->sentSerials.end(), serial);
            if (found == self->sentSerials.end()) {
                fail("xdg_surface.ack_configure: serial " + std::to_string(serial) + " was never sent on " +
                     describe(self) + " (xdg_surface error invalid_serial)");
                return 0;
            }
            auto at = static_cast<std::size_t>(found - self->sentSerials.begin());
            if (at < self->nextAckable) {
                fail("xdg_surface.ack_configure: serial " + std::to_string(serial) +
                     " was acknowledged already, or comes before the last acknowledged (xdg_surface error "
                     "invalid_serial)");
                return 0;
            }
            self->nextAckable = at + 1;
            self->acked = true;
        } else if (name == "destroy") {
            if (self->toplevel && self->toplevel->alive) {
                fail("xdg_surface.destroy: " + describe(self) + " is destroyed before its role object " +
                     describe(self->toplevel) + " (xdg_surface error defunct_role_object)");
                return 0;
            }
            wl_resource_destroy(resource);
        }
    } else if (interface == "xdg_toplevel") {
        if (name == "set_min_size" || name == "set_max_size") {
            if (arguments[0].i < 0 || arguments[1].i < 0) {
                fail(what + ": " + std::to_string(arguments[0].i) + " x " + std::to_string(arguments[1].i) +
                     " is negative (xdg_toplevel error invalid_size)");
                return 0;
            }
            int32_t* size = name == "set_min_size" ? self->pendingMin : self->pendingMax;
            size[0] = arguments[0].i;
            size[1] = arguments[1].i;
        } else if (name == "move" || name == "resize" || name == "show_window_menu") {
            // The edges: none, one side, or two that meet.
            static const uint32_t edges[] = {0, 1, 2, 4, 5, 6, 8, 9, 10};
            if (name == "resize" &&
                std::find(std::begin(edges), std::end(edges), arguments[2].u) == std::end(edges)) {
                fail("xdg_toplevel.resize: " + std::to_string(arguments[2].u) +
                     " is not an edge (xdg_toplevel error invalid_resize_edge)");
                return 0;
            }
            if (!sent(gActionSerials, arguments[1].u)) {
                fail(what + ": serial " + std::to_string(arguments[1].u) +
                     " is not one of a button or key pressed (it must answer a user's action)");
                return 0;
            }
        } else if (name == "set_parent") {
            Object* parent = argObject(0);
            if (parent == self) {
                fail("xdg_toplevel.set_parent: a toplevel made its own parent (xdg_toplevel error "
                     "invalid_parent)");
                return 0;
            }
        } else if (name == "destroy") {
            if (self->decoration && self->decoration->alive) {
                fail("xdg_toplevel.destroy: " + describe(self) + " is destroyed before its " +
                     describe(self->decoration) + " (zxdg_toplevel_decoration_v1 error orphaned)");
                return 0;
            }
            wl_resource_destroy(resource);
        }
    } else if (interface == "xdg_positioner") {
        if (name == "set_size") {
            if (arguments[0].i <= 0 || arguments[1].i <= 0) {
                fail("xdg_positioner.set_size: " + std::to_string(arguments[0].i) + " x " +
                     std::to_string(arguments[1].i) +
                     " is not positive (xdg_positioner error invalid_input)");
                return 0;
            }
            self->sized = true;
        } else if (name == "set_anchor_rect") {
            if (arguments[2].i < 0 || arguments[3].i < 0) {
                fail("xdg_positioner.set_anchor_rect: " + std::to_string(arguments[2].i) + " x " +
                     std::to_string(arguments[3].i) + " is negative (xdg_positioner error invalid_input)");
                return 0;
            }
            self->anchored = true;
        } else if (name == "destroy") {
            wl_resource_destroy(resource);
        }
    } else if (interface == "xdg_popup" && name == "grab") {
        if (!sent(gActionSerials, arguments[1].u)) {
            fail("xdg_popup.grab: serial " + std::to_string(arguments[1].u) +
                 " is not one of a button or key pressed (it must answer a user's action)");
            return 0;
        }
    } else if (interface == "zxdg_decoration_manager_v1") {
        if (name == "get_toplevel_decoration") {
            Object* toplevel = argObject(1);
            if (toplevel) {
                if (toplevel->decoration) {
                    fail("zxdg_decoration_manager_v1.get_toplevel_decoration: " + describe(toplevel) +
                         " has one already (zxdg_toplevel_decoration_v1 error already_constructed)");
                    return 0;
                }
                Object* surface = toplevel->xdgSurface ? toplevel->xdgSurface->surface : nullptr;
                if (surface && (surface->buffer || (surface->attached && surface->pendingBuffer))) {
                    fail("zxdg_decoration_manager_v1.get_toplevel_decoration: " + describe(toplevel) +
                         " has a buffer attached or committed (zxdg_toplevel_decoration_v1 error "
                         "unconfigured_buffer)");
                    return 0;
                }
                toplevel->decoration = made[0];
                made[0]->toplevel = toplevel;
            }
        } else if (name == "destroy") {
            wl_resource_destroy(resource);
        }
    } else if (interface == "zxdg_toplevel_decoration_v1") {
        if (name == "destroy")
            wl_resource_destroy(resource);
        // set_mode and unset_mode are answered by the next configure the script sends.
    } else if (interface == "wl_seat") {
        if (name == "get_keyboard") {
            gSeat.keyboards.push_back(made[0]);
            sendKeymap(made[0]);
        } else if (name == "get_pointer") {
            gSeat.pointers.push_back(made[0]);
        } else if (name == "release") {
            wl_resource_destroy(resource);
        }
    } else if ((interface == "wl_keyboard" || interface == "wl_pointer") && name == "release") {
        wl_resource_destroy(resource);
    } else if (interface == "wp_presentation") {
        if (name == "feedback") {
            Object* surface = argObject(0);
            if (surface)
                surface->pendingFeedback.push_back(made[0]->resource);
        } else if (name == "destroy") {
            wl_resource_destroy(resource);
        }
    } else if (interface == "xdg_activation_v1") {
        if (name == "destroy")
            wl_resource_destroy(resource);
    } else if (interface == "xdg_activation_token_v1") {
        if (name == "destroy") {
            wl_resource_destroy(resource);
        } else if (self->committed) {
            fail(what + ": the token was committed already (xdg_activation_token_v1 error already_used)");
            return 0;
        } else if (name == "commit") {
            self->committed = true;
            xdg_activation_token_v1_send_done(resource, ("fuzz-token-" + std::to_string(gRequests)).c_str());
        }
    } else if (name == "destroy") {
        wl_resource_destroy(resource);
    }
    return 0;
}

// ---- the script ----------------------------------------------------------------------------------------

enum class Wait { Now, Timer, NextCommit };

uint32_t gFinalPing = 0;
wl_event_source* gGuard = nullptr;
bool gFinalSignal = false;
int gStepsLeft = 40;
int gStepsRun = 0;
// With --terminate, the step (drawn from the seed) at which the client is sent SIGTERM in the middle of the
// run, whatever it is doing; -1: none.
int gTerminateAt = -1;
// With --repeat K the steps are drawn again from the start every K: the rounds play the same, and the
// client's peak memory in each (its resident size after every step) is kept to judge its growth.
int gRepeat = 0;
std::vector<long> gRoundPeaksKiB;
std::vector<long> gRoundFloorsKiB;
wl_event_source* gStepTimer = nullptr;
uint64_t gCommitsAwaited = 0; // the step runs once gCommitCount passes this; 0: not waiting for one
bool gEnding = false;

void runStep();

void scheduleStep() {
    if (gFailed || gClientEnded)
        return;
    switch (pick(4)) {
    case 0:
        wl_event_source_timer_update(gStepTimer, 1);
        break;
    case 1:
    case 2:
        wl_event_source_timer_update(gStepTimer, 1 + pick(pick(4) == 0 ? 400 : 40));
        break;
    default:
        // The client's next commit, or (a client that has stopped drawing: a frame callback never
        // answered) the compositor's own timer.
        gCommitsAwaited = gCommitCount + 1;
        wl_event_source_timer_update(gStepTimer, 500);
        break;
    }
}

int stepTimer(void*) {
    gCommitsAwaited = 0;
    runStep();
    return 0;
}

void inputStep() {
    wl_fixed_t x = wl_fixed_from_int(pick(600) - 50), y = wl_fixed_from_int(pick(600) - 50);
    switch (pick(9)) {
    case 0: // keyboard focus comes
        if (!gSeat.keyboardFocus && !gToplevels.empty() && gToplevels.front()->xdgSurface &&
            gToplevels.front()->xdgSurface->surface) {
            gSeat.keyboardFocus = gToplevels.front()->xdgSurface->surface;
            wl_array keys;
            wl_array_init(&keys);
            for (Object* keyboard : gSeat.keyboards) {
                wl_keyboard_send_enter(keyboard->resource, nextSerial(), gSeat.keyboardFocus->resource,
                                       &keys);
                wl_keyboard_send_modifiers(keyboard->resource, nextSerial(), 0, 0, 0, 0);
            }
            wl_array_release(&keys);
        }
        break;
    case 1: // and goes
        if (gSeat.keyboardFocus) {
            for (Object* keyboard : gSeat.keyboards)
                wl_keyboard_send_leave(keyboard->resource, nextSerial(), gSeat.keyboardFocus->resource);
            gSeat.keyboardFocus = nullptr;
            gSeat.keysDown.clear();
        }
        break;
    case 2: { // a key, or a modifier, pressed or released
        if (!gSeat.keyboardFocus)
            break;
        static const uint32_t keys[] = {30,  31,  32,  16, 17, 57, 28,  14, 103,
                                        108, 105, 106, 42, 29, 56, 125, 1,  59};
        uint32_t key = keys[pick(18)];
        bool down = std::find(gSeat.keysDown.begin(), gSeat.keysDown.end(), key) != gSeat.keysDown.end();
        for (Object* keyboard : gSeat.keyboards)
            wl_keyboard_send_key(keyboard->resource, down ? nextSerial() : actionSerial(), nowMs(), key,
                                 down ? WL_KEYBOARD_KEY_STATE_RELEASED : WL_KEYBOARD_KEY_STATE_PRESSED);
        if (down)
            std::erase(gSeat.keysDown, key);
        else
            gSeat.keysDown.push_back(key);
        if (pick(2))
            for (Object* keyboard : gSeat.keyboards)
                wl_keyboard_send_modifiers(keyboard->resource, nextSerial(), static_cast<uint32_t>(pick(16)),
                                           0, static_cast<uint32_t>(pick(3) == 0 ? 2 : 0), modifierGroup());
        break;
    }
    case 3: { // the pointer comes onto one of the surfaces
        if (gSeat.pointerFocus || gSurfaces.empty())
            break;
        Object* surface = gSurfaces[static_cast<std::size_t>(pick(static_cast<int>(gSurfaces.size())))];
        // Only onto what is shown: a surface with no content has no input region to be over.
        if ((surface->role != "xdg_surface" && surface->role != "subsurface") || !surface->buffer)
            break;
        gSeat.pointerFocus = surface;
        for (Object* pointer : gSeat.pointers) {
            wl_pointer_send_enter(pointer->resource, enterSerial(), surface->resource, x, y);
            if (wl_resource_get_version(pointer->resource) >= 5)
                wl_pointer_send_frame(pointer->resource);
        }
        break;
    }
    case 4: // and goes
        if (gSeat.pointerFocus) {
            for (Object* pointer : gSeat.pointers) {
                wl_pointer_send_leave(pointer->resource, nextSerial(), gSeat.pointerFocus->resource);
                if (wl_resource_get_version(pointer->resource) >= 5)
                    wl_pointer_send_frame(pointer->resource);
            }
            gSeat.pointerFocus = nullptr;
            gSeat.buttonsDown.clear();
        }
        break;
    case 5:
    case 6: // motion, a button, a wheel
        if (gSeat.pointerFocus) {
            uint32_t button = 0x110 + static_cast<uint32_t>(pick(3));
            bool down = std::find(gSeat.buttonsDown.begin(), gSeat.buttonsDown.end(), button) !=
                        gSeat.buttonsDown.end();
            int kind = pick(3);
            for (Object* pointer : gSeat.pointers) {
                if (kind == 0)
                    wl_pointer_send_motion(pointer->resource, nowMs(), x, y);
                else if (kind == 1)
                    wl_pointer_send_button(
                        pointer->resource, down ? nextSerial() : actionSerial(), nowMs(), button,
                        down ? WL_POINTER_BUTTON_STATE_RELEASED : WL_POINTER_BUTTON_STATE_PRESSED);
                else
                    wl_pointer_send_axis(pointer->resource, nowMs(), WL_POINTER_AXIS_VERTICAL_SCROLL,
                                         wl_fixed_from_int(pick(30) - 15));
                if (wl_resource_get_version(pointer->resource) >= 5)
                    wl_pointer_send_frame(pointer->resource);
            }
            if (kind == 1) {
                if (down)
                    std::erase(gSeat.buttonsDown, button);
                else
                    gSeat.buttonsDown.push_back(button);
            }
        }
        break;
    default: { // the seat's capabilities change
        if (gSeat.removed)
            break;
        gSeat.capabilities = static_cast<uint32_t>(pick(4));
        for (Object* seat : gSeat.seats)
            wl_seat_send_capabilities(seat->resource, gSeat.capabilities);
        // Nothing more goes to a device the seat no longer has.
        if (!(gSeat.capabilities & WL_SEAT_CAPABILITY_KEYBOARD)) {
            gSeat.orphans.insert(gSeat.orphans.end(), gSeat.keyboards.begin(), gSeat.keyboards.end());
            gSeat.keyboardFocus = nullptr;
            gSeat.keyboards.clear();
            gSeat.keysDown.clear();
        }
        if (!(gSeat.capabilities & WL_SEAT_CAPABILITY_POINTER)) {
            gSeat.orphans.insert(gSeat.orphans.end(), gSeat.pointers.begin(), gSeat.pointers.end());
            gSeat.pointerFocus = nullptr;
            gSeat.pointers.clear();
            gSeat.buttonsDown.clear();
        }
        break;
    }
    }
}

void finish();

long residentKiB(pid_t pid) {
    FILE* status = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    long kib = 0;
    char line[256];
    while (status && std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "VmRSS: %ld kB", &kib) == 1)
            break;
    if (status)
        std::fclose(status);
    return kib;
}

void terminateMidRun() {
    // Wherever the run is, the run loop must be live enough to end the program in order, status 0.
    gEnding = true;
    gFinalSignal = true;
    wl_event_source_timer_update(gGuard, kHangGuardMs);
    gEndingDraws.seed(drawFor(6, 0));
    kill(gChild, SIGTERM);
}

void runStep() {
    if (gFailed || gClientEnded || gEnding)
        return;
    if (gRepeat > 0 && gStepsRun > 0) {
        std::size_t round = static_cast<std::size_t>((gStepsRun - 1) / gRepeat);
        gRoundPeaksKiB.resize(std::max(gRoundPeaksKiB.size(), round + 1));
        gRoundFloorsKiB.resize(std::max(gRoundFloorsKiB.size(), round + 1), 1L << 40);
        long now = residentKiB(gChild);
        gRoundPeaksKiB[round] = std::max(gRoundPeaksKiB[round], now);
        gRoundFloorsKiB[round] = std::min(gRoundFloorsKiB[round], now);
        if (gStepsRun % gRepeat == 0)
            gScript.seed(drawFor(0, 0));
    }
    if (gStepsLeft-- <= 0) {
        finish();
        return;
    }
    if (gStepsRun++ == gTerminateAt) {
        terminateMidRun();
        return;
    }
    Object* toplevel = gToplevels.empty()
                           ? nullptr
                           : gToplevels[static_cast<std::size_t>(pick(static_cast<int>(gToplevels.size())))];
    switch (pick(12)) {
    case 0:
    case 1: // a configure
        if (toplevel)
            configureFromScript(toplevel);
        break;
    case 2: // several, none acknowledged before the next
        if (toplevel)
            for (int i = 1 + pick(4); i > 0; --i)
                configureFromScript(toplevel);
        break;
    case 3: // the late frame callbacks and feedback, in an order of their own
        answerLate(pick(2) == 0);
        break;
    case 4: { // an output comes, changes, or goes
        int kind = pick(3);
        Output* output = liveOutput();
        if (kind == 0 || !output) {
            addOutput();
        } else if (kind == 1) {
            static const int32_t scales[] = {1, 2, 3, 4};
            output->scale = scales[pick(4)];
            output->width = 1 + pick(8000);
            output->height = 1 + pick(5000);
            output->refresh = pick(4) == 0 ? 0 : 1 + pick(500000);
            for (Object* resource : output->resources)
                sendOutput(*output, resource);
        } else {
            removeOutput(*output);
        }
        break;
    }
    case 5: // the window enters an output, or leaves one
        if (toplevel && toplevel->xdgSurface && toplevel->xdgSurface->surface) {
            Object* surface = toplevel->xdgSurface->surface;
            if (pick(2) && !surface->outputsEntered.empty()) {
                Object* output = surface->outputsEntered.back();
                wl_surface_send_leave(surface->resource, output->resource);
                surface->outputsEntered.pop_back();
            } else if (Output* output = liveOutput()) {
                enterOutput(surface, *output);
            }
        }
        break;
    case 6:
    case 7:
    case 8:
        inputStep();
        break;
    case 9: // a ping
        for (Object* shell : gShells) {
            uint32_t serial = nextSerial();
            shell->pings.push_back(serial);
            xdg_wm_base_send_ping(shell->resource, serial);
        }
        break;
    case 10: // a global removed: the seat, rarely; or the keymap changed
        if (pick(4) == 0 && !gSeat.removed) {
            gSeat.removed = true;
            gSeat.keyboards.clear();
            gSeat.pointers.clear();
            gSeat.keyboardFocus = gSeat.pointerFocus = nullptr;
            wl_global_remove(gSeat.global);
        } else if (uint64_t draw = drawFor(11, static_cast<uint64_t>(gStepsLeft)); draw % 2 == 0) {
            // Drawn apart from the steps, which stay as they were for the seeds named before it.
            chooseKeymap(draw >> 1);
            for (Object* keyboard : gSeat.keyboards)
                sendKeymap(keyboard);
        }
        break;
    default: // a decoration mode flipped on its own
        if (toplevel && toplevel->decoration) {
            auto draw = [](int below) { return pick(below); };
            uint32_t mode = toplevel->decoration->mode == ZXDG_TOPLEVEL_DECORATION_V1_MODE_CLIENT_SIDE
                                ? ZXDG_TOPLEVEL_DECORATION_V1_MODE_SERVER_SIDE
                                : ZXDG_TOPLEVEL_DECORATION_V1_MODE_CLIENT_SIDE;
            sendConfigure(toplevel, 0, 0, drawStates(draw), true, mode);
        }
        break;
    }
    scheduleStep();
}

// The end: everything late answered, then the run loop must answer a ping, then the client is asked to
// close or sent SIGTERM, and must end with status 0.

// The client's memory must not grow without bound. The rounds play the same steps; the first sets up what
// stays. What the client holds at least in a round (its floor) and at most (its peak) in the early rounds
// (the higher of the second's and third's) is held against the late ones (the lowest of the last three):
// a client that keeps a little of every round grows in each, one that only varies stays within a round's
// spread, and a round sampled while the client was busy (a loaded machine draws the same steps at other
// moments) is one of three. The peak varies more (what is drawn when it is sampled): it may grow by a
// quarter, the floor by an eighth.
void judgeMemory() {
    std::size_t rounds = gRoundPeaksKiB.size();
    if (rounds < 6)
        return;
    auto judge = [&](const std::vector<long>& perRound, const char* what, long share) {
        long early = std::max(perRound[1], perRound[2]);
        long late = std::min({perRound[rounds - 1], perRound[rounds - 2], perRound[rounds - 3]});
        if (late > early + early / share)
            fail(std::string("the client's memory grows: its ") + what + " was " + std::to_string(early) +
                 " KiB in the early rounds and " + std::to_string(late) + " KiB in the last, more than 1/" +
                 std::to_string(share) + " more with the same steps played");
    };
    judge(gRoundFloorsKiB, "floor", 8);
    judge(gRoundPeaksKiB, "peak", 4);
}

void finish() {
    judgeMemory();
    if (gFailed)
        return;
    gEnding = true;
    wl_event_source_timer_update(gGuard, kHangGuardMs);
    gEndingDraws.seed(drawFor(6, 0));
    answerLate(true, gEndingDraws);
    if (gShells.empty()) {
        kill(gChild, SIGTERM);
        gFinalSignal = true;
        return;
    }
    gFinalPing = nextSerial();
    gShells.front()->pings.push_back(gFinalPing);
    xdg_wm_base_send_ping(gShells.front()->resource, gFinalPing);
}

void pongCame() {
    gFinalPing = 0;
    // wl_seat.capabilities: when a capability is removed, the client should release the objects of it.
    // One it keeps the compositor keeps too, one more each time the device goes and comes. By the pong,
    // the client has read every event sent before the ping, the last change of capabilities among them.
    if (!gSeat.orphans.empty()) {
        fail(describe(gSeat.orphans.front()) +
             " was kept after the seat lost its device (wl_seat.capabilities: it should be released)");
        return;
    }
    if (drawFor(7, 0) % 2 == 0 && !gToplevels.empty()) {
        for (Object* toplevel : gToplevels)
            xdg_toplevel_send_close(toplevel->resource);
    } else {
        gFinalSignal = true;
        kill(gChild, SIGTERM);
    }
}

int guardFired(void*) {
    if (!gClientEnded)
        fail(gFinalPing ? "the client's run loop did not answer a ping within the guard: hung"
                        : "the client did not end within the guard after it was asked to: hung");
    return 0;
}

void endRun() {
    if (gChild > 0 && !gClientEnded)
        kill(gChild, SIGKILL);
    wl_display_terminate(gDisplay);
}

int childEnded(int, void*) {
    int status = 0;
    rusage usage{};
    if (wait4(gChild, &status, WNOHANG, &usage) != gChild)
        return 0;
    gClientMaxRssKiB = usage.ru_maxrss;
    gClientEnded = true;
    gClientStatus = status;
    if (!gFailed) {
        if (WIFSIGNALED(status))
            fail(std::string("the client was ended by signal ") + strsignal(WTERMSIG(status)) +
                 (gFinalSignal && WTERMSIG(status) == SIGTERM
                      ? " (its watchdog: SIGTERM did not end it in order)"
                      : ""));
        else if (WEXITSTATUS(status) != 0)
            fail("the client ended with status " + std::to_string(WEXITSTATUS(status)));
    }
    wl_display_terminate(gDisplay);
    return 0;
}

int clientOutput(int fd, uint32_t, void*) {
    char chunk[4096];
    ssize_t got = read(fd, chunk, sizeof chunk);
    if (got > 0) {
        gClientErr.append(chunk, static_cast<std::size_t>(got));
        if (gClientErr.size() > 16384)
            gClientErr.erase(0, gClientErr.size() - 8192);
    }
    return 0;
}

// The last messages each way, for a failure's reader: a protocol log of the whole run (WAYLAND_DEBUG)
// slows it enough to change what a seed does.
std::deque<std::string> gLastMessages;

void protocolLogger(void*, wl_protocol_logger_type type, const wl_protocol_logger_message* message) {
    if (type == WL_PROTOCOL_LOGGER_EVENT)
        ++gEvents;
    gLastMessages.push_back(std::string(type == WL_PROTOCOL_LOGGER_EVENT ? " -> " : "    ") +
                            wl_resource_get_class(message->resource) + "@" +
                            std::to_string(wl_resource_get_id(message->resource)) + "." +
                            message->message->name);
    if (gLastMessages.size() > 40)
        gLastMessages.pop_front();
}

} // namespace

int main(int argc, char** argv) {
    int at = 1;
    bool named = false;
    bool terminate = false;
    for (;;) {
        if (at + 1 < argc && std::strcmp(argv[at], "--steps") == 0) {
            gStepsLeft = std::atoi(argv[at + 1]);
            at += 2;
        } else if (at + 1 < argc && std::strcmp(argv[at], "--repeat") == 0) {
            gRepeat = std::atoi(argv[at + 1]);
            at += 2;
        } else if (at < argc && std::strcmp(argv[at], "--terminate") == 0) {
            terminate = true;
            ++at;
        } else if (at < argc && std::strcmp(argv[at], "--display") == 0) {
            named = true;
            ++at;
        } else {
            break;
        }
    }
    if (argc - at < 2) {
        std::fprintf(stderr,
                     "usage: wayland_fuzz_compositor [--steps N] [--repeat K] [--terminate] [--display] SEED "
                     "PROGRAM "
                     "[ARGUMENT...]\n");
        return 2;
    }
    gSeed = std::strtoull(argv[at], nullptr, 10);
    gScript.seed(drawFor(0, 0));
    char** program = argv + at + 1;
    if (terminate)
        gTerminateAt = static_cast<int>(drawFor(9, 0) % static_cast<uint64_t>(std::max(1, gStepsLeft)));

    compileKeymaps();
    if (gKeymaps.front().empty()) {
        std::fprintf(stderr, "Wayland fuzz: no keymap can be compiled\n");
        return 1;
    }
    gKeymap = gKeymaps.front();

    sigset_t childSignal;
    sigemptyset(&childSignal);
    sigaddset(&childSignal, SIGCHLD);
    sigprocmask(SIG_BLOCK, &childSignal, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    gDisplay = wl_display_create();
    gLoop = wl_display_get_event_loop(gDisplay);
    wl_display_add_protocol_logger(gDisplay, &protocolLogger, nullptr);
    wl_display_init_shm(gDisplay);
    wl_global_create(gDisplay, &wl_compositor_interface, 4,
                     const_cast<wl_interface*>(&wl_compositor_interface), &bindGeneric);
    wl_global_create(gDisplay, &wl_subcompositor_interface, 1,
                     const_cast<wl_interface*>(&wl_subcompositor_interface), &bindGeneric);
    wl_global_create(gDisplay, &xdg_wm_base_interface, 2, const_cast<wl_interface*>(&xdg_wm_base_interface),
                     &bindGeneric);
    wl_global_create(gDisplay, &zxdg_decoration_manager_v1_interface, 1,
                     const_cast<wl_interface*>(&zxdg_decoration_manager_v1_interface), &bindGeneric);
    wl_global_create(gDisplay, &wp_presentation_interface, 1,
                     const_cast<wl_interface*>(&wp_presentation_interface), &bindGeneric);
    wl_global_create(gDisplay, &xdg_activation_v1_interface, 1,
                     const_cast<wl_interface*>(&xdg_activation_v1_interface), &bindGeneric);
    gSeat.global = wl_global_create(gDisplay, &wl_seat_interface, 5, nullptr, &bindSeat);
    for (int outputs = pick(3); outputs >= 0; --outputs) // at least one at the start, often more
        addOutput();

    int sockets[2];
    int errPipe[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
        std::perror("Wayland fuzz: no socket pair");
        return 1;
    }
    char runtime[] = "/tmp/wayland-fuzz-XXXXXX";
    if (named) {
        if (!mkdtemp(runtime)) {
            std::perror("Wayland fuzz: no runtime directory");
            return 1;
        }
        setenv("XDG_RUNTIME_DIR", runtime, 1);
        if (wl_display_add_socket(gDisplay, "wayland-fuzz") != 0) {
            std::perror("Wayland fuzz: cannot listen");
            return 1;
        }
    }
    gChild = fork();
    if (gChild == 0) {
        sigprocmask(SIG_UNBLOCK, &childSignal, nullptr);
        int clientSocket = dup(sockets[1]); // without close-on-exec
        if (named) {
            close(clientSocket);
            setenv("WAYLAND_DISPLAY", "wayland-fuzz", 1);
        } else {
            setenv("WAYLAND_SOCKET", std::to_string(clientSocket).c_str(), 1);
            unsetenv("WAYLAND_DISPLAY");
        }
        unsetenv("DISPLAY");
        // The address sanitizer holds what is freed, up to 256 MiB, before it reuses it: in a run that judges
        // memory that would read as growth.
        if (const char* options = std::getenv("ASAN_OPTIONS"); options && gRepeat > 0)
            setenv("ASAN_OPTIONS", (std::string(options) + ":quarantine_size_mb=16").c_str(), 1);
        unsetenv("APPKIT_BACKEND");
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        dup2(errPipe[1], 2);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execv(program[0], program);
        std::perror("Wayland fuzz: the client cannot be started");
        _exit(127);
    }
    close(sockets[1]);
    close(errPipe[1]);
    if (!named)
        gClient = wl_client_create(gDisplay, sockets[0]);
    wl_event_loop_add_signal(gLoop, SIGCHLD, &childEnded, nullptr);
    wl_event_loop_add_fd(gLoop, errPipe[0], WL_EVENT_READABLE, &clientOutput, nullptr);
    gStepTimer = wl_event_loop_add_timer(gLoop, &stepTimer, nullptr);
    gGuard = wl_event_loop_add_timer(gLoop, &guardFired, nullptr);
    wl_event_source_timer_update(gGuard, kHangGuardMs * 3);

    uint64_t lastCommitSeen = 0;
    while (!gFailed && !gClientEnded) {
        wl_display_flush_clients(gDisplay);
        wl_event_loop_dispatch(gLoop, -1);
        if (gCommitsAwaited && gCommitCount >= gCommitsAwaited) {
            gCommitsAwaited = 0;
            wl_event_source_timer_update(gStepTimer, 0);
            runStep();
        }
        if (gEnding && gFinalPing && gShells.size() &&
            std::find(gShells.front()->pings.begin(), gShells.front()->pings.end(), gFinalPing) ==
                gShells.front()->pings.end()) {
            pongCame();
            wl_event_source_timer_update(gGuard, kHangGuardMs);
        }
        if (gEnding && gCommitCount != lastCommitSeen)
            answerLate(true, gEndingDraws); // while it ends, nothing waits on the compositor
        lastCommitSeen = gCommitCount;
    }
    if (!gClientEnded) {
        int status = 0;
        rusage usage{};
        wait4(gChild, &status, 0, &usage);
        gClientMaxRssKiB = usage.ru_maxrss;
    }
    // What the client wrote, for a failure's reader.
    for (;;) {
        char chunk[4096];
        ssize_t got = read(errPipe[0], chunk, sizeof chunk);
        if (got <= 0)
            break;
        gClientErr.append(chunk, static_cast<std::size_t>(got));
    }
    if (gFailed || std::getenv("WAYLAND_FUZZ_SHOW_CLIENT")) {
        std::size_t tail = gClientErr.size() > 6000 ? gClientErr.size() - 6000 : 0;
        std::fprintf(stderr, "Wayland fuzz: the last messages (-> an event):\n");
        for (const std::string& line : gLastMessages)
            std::fprintf(stderr, "%s\n", line.c_str());
        std::fprintf(stderr, "Wayland fuzz: the client's last words:\n%s\n", gClientErr.c_str() + tail);
    }
    std::string rounds;
    for (long peak : gRoundPeaksKiB)
        rounds += (rounds.empty() ? " client_round_rss_kib=" : ",") + std::to_string(peak);
    for (std::size_t i = 0; i < gRoundFloorsKiB.size(); ++i)
        rounds += (i == 0 ? " client_round_floor_kib=" : ",") + std::to_string(gRoundFloorsKiB[i]);
    std::printf("seed=%llu events=%llu requests=%llu client_max_rss_kib=%ld%s%s result=%s\n",
                static_cast<unsigned long long>(gSeed), static_cast<unsigned long long>(gEvents),
                static_cast<unsigned long long>(gRequests), gClientMaxRssKiB, rounds.c_str(),
                gTerminateAt >= 0 && gStepsRun > gTerminateAt
                    ? (" sigterm_at_step=" + std::to_string(gTerminateAt)).c_str()
                    : "",
                gFailed ? "failed" : "passed");
    std::fflush(stdout);
    if (named) {
        unlink((std::string(runtime) + "/wayland-fuzz").c_str());
        unlink((std::string(runtime) + "/wayland-fuzz.lock").c_str());
        rmdir(runtime);
    }
    _exit(gFailed ? 1 : 0); // the client's objects go with the process
}
