/*
 * Loads operator modules through the platform loader and runs clips through them. Module::load
 * fills the string catalogue once, opens the library, calls GetOperatorInfo for its tag list,
 * takes the action entry from that list and builds a Control for each occupied slot, resolving
 * texts through the catalogue. Control values live in the module's own records, reached through
 * tag data, so setControl and its relatives write into the module and not into this object.
 * runClip begins a BridgeSession on the calling thread, calls prepare, then process for each video
 * frame, then release, and gathers the bridge's counters, leftover blocks and log records.
 */
#include "host.h"

#include "frame/registry.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#if !defined(_WIN32)
#include <mutex>
#endif
#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <link.h>
#endif

namespace host {

namespace {

// The platform's module loader: dlopen on Linux, LoadLibrary on Windows.
void* openModule(const std::string& path, std::string& error) {
#if defined(_WIN32)
    HMODULE handle = LoadLibraryA(path.c_str());
    if (handle == nullptr) error = "cannot load " + path + " (error " + std::to_string(GetLastError()) + ")";
    return reinterpret_cast<void*>(handle);
#else
    // RTLD_NOW resolves every import at load time, so a module with an unresolved host import
    // fails here rather than on its first call; RTLD_LOCAL keeps its symbols out of the global
    // namespace, so several modules exporting GetOperatorInfo do not clash.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // dlerror can return null when no error was recorded, hence the fallback text.
        const char* why = dlerror();
        error = why ? why : ("cannot load " + path);
    }
    return handle;
#endif
}

void* moduleSymbol(void* handle, const char* name) {
#if defined(_WIN32)
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
#else
    return dlsym(handle, name);
#endif
}

void closeModule(void* handle) {
#if defined(_WIN32)
    FreeLibrary(static_cast<HMODULE>(handle));
#else
    dlclose(handle);
#endif
}

// The string catalogue's texts, from the registry's declarations, handed
// to it once before the first module reads one.
void fillCatalogue() {
    // A function-local static is initialised once per process, so only the first load hands the
    // registry's texts to the catalogue.
    static const bool filled = (setCatalogueTexts(declaredTexts()), true);
    (void)filled;
}

} // namespace

// Once handle_ is set, every early return destroys the partly built module, and its destructor
// closes the library.
std::unique_ptr<Module> Module::load(const std::string& path, std::string& error) {
    fillCatalogue();
    void* handle = openModule(path, error);
    if (handle == nullptr) return nullptr;
    std::unique_ptr<Module> module(new Module());
    module->handle_ = handle;
    module->path_ = path;
    using Info = const OperatorTag* (*)();
    auto info = reinterpret_cast<Info>(moduleSymbol(handle, "GetOperatorInfo"));
    if (info == nullptr) {
        error = path + ": not an operator module (no GetOperatorInfo)";
        return nullptr;
    }
    module->info_ = info;
    module->tags_ = info();
    // The action entry point is the data of the OPE_ACTION tag; tag() gives 0 when it is absent,
    // which becomes the null pointer checked below.
    module->action_ = reinterpret_cast<int32_t (*)(OperatorCall*)>(module->tag(OPE_ACTION));
    if (module->tags_ == nullptr || module->action_ == nullptr) {
        error = path + ": operator description has no action";
        return nullptr;
    }

#if !defined(_WIN32)
    // Records the span of the module's loadable segments for contains(); on Windows, or when
    // dlinfo fails, both bounds stay 0 and contains() answers false for every address.
    struct link_map* map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr) {
        struct Range {
            uintptr_t base, start = UINTPTR_MAX, end = 0;
        } range{map->l_addr};
        dl_iterate_phdr(
            [](dl_phdr_info* info, size_t, void* data) {
                auto* r = static_cast<Range*>(data);
                // Matches the object by load base; returning 1 ends the iteration once it has been
                // seen.
                if (info->dlpi_addr != r->base) return 0;
                for (int i = 0; i < info->dlpi_phnum; ++i) {
                    if (info->dlpi_phdr[i].p_type != PT_LOAD) continue;
                    const uintptr_t start = info->dlpi_addr + info->dlpi_phdr[i].p_vaddr;
                    r->start = std::min(r->start, start);
                    // The span runs from the lowest segment start to the highest segment end:
                    // segments at base+0x0 (0x1000 bytes) and base+0x3000 (0x500 bytes) give
                    // [base, base+0x3500).
                    r->end = std::max<uintptr_t>(r->end, start + info->dlpi_phdr[i].p_memsz);
                }
                return 1;
            },
            &range);
        module->mapStart_ = range.start;
        module->mapEnd_ = range.end;
    }
#endif

    // Slots 1 to 4 are consecutive tags from OPE_CONTROL1; empty slots are skipped, so controls_
    // holds only occupied slots in slot order, and defaults_ runs parallel to it.
    for (int slot = 1; slot <= 4; ++slot) {
        auto* header = reinterpret_cast<const ControlHeader*>(module->tag(OPE_CONTROL1 + slot - 1));
        if (header == nullptr) continue;
        Control control{};
        control.slot = slot;
        control.nameText = header->nameText;
        control.name = catalogueText(header->nameText);
        if (header->kind == CONTROL_SLIDER) {
            const auto* s = reinterpret_cast<const SliderControl*>(header);
            control.isSlider = true;
            control.minimum = s->minimum;
            control.maximum = s->maximum;
            control.defaultValue = s->value;
            control.hasDisplay = (s->flags & SLIDER_HAS_DISPLAY) != 0 && s->display != nullptr;
            if (s->unitText != 0) control.unit = catalogueText(s->unitText);
        } else {
            const auto* c = reinterpret_cast<const ChoiceControl*>(header);
            control.isSlider = false;
            // The choices are a zero-terminated array of text numbers; a null array gives none,
            // and then maximum below is -1.
            for (const uint32_t* t = c->choices; t != nullptr && *t != 0; ++t) {
                control.choiceTexts.push_back(*t);
                control.choices.push_back(catalogueText(*t));
            }
            control.minimum = 0;
            control.maximum = static_cast<int32_t>(control.choices.size()) - 1;
            // Defaults are the record values as loaded, so resetControls restores them after any
            // later writes.
            control.defaultValue = static_cast<int32_t>(c->value);
        }
        module->controls_.push_back(control);
        module->defaults_.push_back(control.defaultValue);
    }
    return module;
}

Module::~Module() {
    if (handle_ != nullptr) closeModule(handle_);
}

uintptr_t Module::tag(uint32_t id) const {
    // Scans until OPE_END and returns the first match, so 0 means either absent or a tag whose
    // data is 0.
    for (const OperatorTag* t = tags_; t != nullptr && t->tag != OPE_END; ++t)
        if (t->tag == id) return t->data;
    return 0;
}

std::string Module::revision() const {
    const auto* text = reinterpret_cast<const char*>(tag(OPE_ID));
    return text ? text : "";
}

ChoiceControl* Module::choiceRecord(int slot) const {
    auto* header = reinterpret_cast<ControlHeader*>(tag(OPE_CONTROL1 + slot - 1));
    return header && header->kind == CONTROL_CHOICE ? reinterpret_cast<ChoiceControl*>(header) : nullptr;
}

SliderControl* Module::sliderRecord(int slot) const {
    auto* header = reinterpret_cast<ControlHeader*>(tag(OPE_CONTROL1 + slot - 1));
    return header && header->kind == CONTROL_SLIDER ? reinterpret_cast<SliderControl*>(header) : nullptr;
}

void Module::setControl(int slot, int32_t value) const {
    if (SliderControl* s = sliderRecord(slot)) s->value = value;
    // Only one of the two records can match, since each checks the kind; a choice value of -1 is
    // stored as 0xFFFFFFFF and control() casts it back to -1.
    if (ChoiceControl* c = choiceRecord(slot)) c->value = static_cast<uint32_t>(value);
}

int32_t Module::control(int slot) const {
    if (SliderControl* s = sliderRecord(slot)) return s->value;
    if (ChoiceControl* c = choiceRecord(slot)) return static_cast<int32_t>(c->value);
    return 0;
}

void Module::resetControls() const { setControls(defaults()); }

ControlValues Module::defaults() const {
    ControlValues values{};
    // Indexed by slot - 1; empty slots keep the 0 of value-initialisation.
    for (size_t i = 0; i < controls_.size(); ++i) values[static_cast<size_t>(controls_[i].slot - 1)] = defaults_[i];
    return values;
}

void Module::setControls(const ControlValues& values) const {
    // Only occupied slots are written; entries for empty slots are ignored.
    for (const Control& c : controls_) setControl(c.slot, values[static_cast<size_t>(c.slot - 1)]);
}

std::optional<std::string> Module::displayText(int slot, int32_t value, int32_t* result) const {
    SliderControl* s = sliderRecord(slot);
    if (s == nullptr || s->display == nullptr) return std::nullopt;
    // Zeroed, so a callback that writes nothing yields an empty string.
    uint16_t text[kDisplayTextUnits] = {};
    const int32_t r = s->display(value, text);
    if (result) *result = r;
    return fromUtf16(text);
}

bool Module::contains(const void* address) const {
    const auto a = reinterpret_cast<uintptr_t>(address);
    // Half-open: mapEnd_ itself is outside.
    return a >= mapStart_ && a < mapEnd_;
}

bool MemoryClip::read(uint64_t first, uint32_t count, StereoFrame* out) {
    // A range running past the end refuses the whole read: with 100 frames, first 90 and count 20
    // give false and copy nothing.
    if (first + count > frames_.size()) return false;
    std::copy_n(frames_.begin() + static_cast<ptrdiff_t>(first), count, out);
    return true;
}

namespace {

// The generator as a process that has not drawn has it, on this thread: on
// Windows the C runtime's own, which the modules share with the host program.
void restartProcessRandom() {
#if defined(_WIN32)
    // On Windows the C runtime's generator is reseeded; elsewhere fxSrand resets this thread's
    // state.
    std::srand(kProcessRandomFirstState);
#else
    fxSrand(kProcessRandomFirstState);
#endif
}

// Held from writing a run's values into the module's fields until its
// prepare has read them. The Windows host programs run one operator at a
// time (and their C runtime has no std::mutex): nothing is held there.
#if defined(_WIN32)
struct PrepareLock {};
#else
// One mutex for all threads; each run holds it only while writing values, reseeding and preparing.
std::mutex preparing;
struct PrepareLock {
    std::lock_guard<std::mutex> held{preparing};
};
#endif

// Host-provided instance memory, aligned for any record.
struct InstanceMemory {
    // Rounds up to whole 16-byte chunks and adds one: 20 bytes gives 3 chunks (48 bytes), all set
    // to `fill`; a size of 0 still gives one chunk, so data() is never null.
    explicit InstanceMemory(size_t bytes, uint8_t fill) : storage((bytes + 15) / 16 + 1) {
        std::memset(storage.data(), fill, storage.size() * 16);
    }
    void* data() { return storage.data(); }
    struct alignas(16) Chunk {
        uint8_t bytes[16];
    };
    std::vector<Chunk> storage;
};

} // namespace

RunResult runClip(const Module& module, ClipSource& source, const RunOptions& options) {
    RunResult result;
    BridgeSession session;
    session.source = &source;
    session.framesPerSecond = options.framesPerSecond;
    session.outputBlockFrames = options.outputBlockFrames;
    session.faults = options.faults;
    // A frame refused by options.sink is not kept, and opPutAudio then reports the refusal.
    session.sink = [&](const StereoFrame* frames, uint32_t count) {
        if (options.sink && !options.sink(frames, count)) return false;
        if (options.keepOutput) result.output.insert(result.output.end(), frames, frames + count);
        return true;
    };
    // Discards earlier records so that result.logs holds only this run's.
    takeLogRecords();
    bridgeBegin(&session);

    InstanceMemory memory(module.instanceSize(), options.instanceFill);
    OperatorCall call{};
    call.frameRate = options.framesPerSecond;
    call.instance = memory.data();
    // At least 1, even for an empty clip.
    result.videoFrames = videoFrameCount(source.sampleCount(), source.sampleRate(), options.framesPerSecond);
    call.frameCount = result.videoFrames;

    call.action = ACTION_PREPARE;
    {
        // The module's value fields are one per process, read by prepare:
        // runs on other threads write theirs after this one has prepared.
        [[maybe_unused]] const PrepareLock lock{};
        if (options.controls) module.setControls(*options.controls);
        if (options.freshGenerator) restartProcessRandom();
        result.prepare = module.action(call);
    }
    if (result.prepare == 0) {
        // Called after prepare has announced its length and before any process call can hand over
        // a block.
        if (options.prepared) options.prepared(session.announcedFrames);
        for (uint32_t frame = 0; frame < call.frameCount; ++frame) {
            call.action = ACTION_PROCESS;
            call.frameIndex = frame;
            const int32_t r = module.action(call);
            // Progress counts the failing frame too, before the loop stops.
            if (options.progress) options.progress(frame + 1, call.frameCount);
            if (r != 0) {
                result.failedAction = r;
                result.failedFrame = frame;
                break;
            }
        }
    }
    // A process failure never skips release; a failed prepare skips it unless releaseAfterFailure
    // is set.
    if (result.prepare == 0 || options.releaseAfterFailure) {
        call.action = ACTION_RELEASE;
        result.release = module.action(call);
    }
    bridgeEnd();
    result.blocks = session.blocksAccepted;
    result.announcedFrames = session.announcedFrames;
    // Counted after release and then freed, so the next run on this thread starts with no blocks
    // outstanding.
    result.blocksLeftWithOperator = bridgeOutstandingBlocks();
    bridgeFreeOutstandingBlocks();
    result.logs = takeLogRecords();
    result.hostError = session.error;
    return result;
}

// No session is begun, so bridge calls made by the action find none unless this thread is inside
// runClip.
int32_t callAction(const Module& module, uint16_t action, std::vector<uint8_t>& instance) {
    OperatorCall call{};
    call.action = action;
    call.frameCount = 1;
    call.frameRate = 25;
    call.instance = instance.data();
    return module.action(call);
}

} // namespace host
