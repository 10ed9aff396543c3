/*
 * Keeps the main window's mode, Enhancement 1, Enhancement 2 and output format consistent and
 * written to the store. Each update handler selects a value, stores it and then validates the
 * popup below it, so a mode change cascades through validateFilterPopup_1, runUpdateFilter_1,
 * validateFilterPopup_2, runUpdateFilter_2 and validateOutputFormatPopups. Two remembered lists
 * hold encoded types: the last Enhancement 1 for each mode popup row, and the last Enhancement 2
 * for each Enhancement 1 group. Both lists are rewritten to the store on every change. The free
 * functions in selection are the masks and store readers the cascade uses, and they can be called
 * without an instance.
 */
#include "engine/SelectionRules.h"

#include <algorithm>

#include "record/Catalogue.h"
#include "record/SettingsRules.h"
#include "platform/Assert.h"
#include "platform/Log.h"

namespace quiramo {

namespace cat = catalogue;

namespace {

// Both remembered lists are indexed up to 21 (mode rows 0 to 15, groups 0 to 21).
constexpr size_t kRememberedLength = cat::kGroupCount;

// Gives an empty title when the mode is not in the catalogue, so log lines never receive a null
// string.
const char* modeTitle(uint32_t mode) {
    const cat::Mode* m = cat::findMode(mode);
    return m ? m->title : "";
}

const char* outputTitle(int value) {
    const cat::OutputFormat* f = cat::findOutputFormat(value);
    return f ? f->title : "";
}

// Extends a list shorter than kRememberedLength with "1" entries, and a longer list keeps its
// extra entries. The run handlers index these lists by mode row and by group without bounds
// checks. Every list they see must therefore come through here or from the 22-entry member
// defaults.
void padList(std::vector<std::string>& list) {
    if (list.size() < kRememberedLength) list.resize(kRememberedLength, "1");
}

}  // namespace

namespace selection {

uint64_t offeredAsEnhancement1(uint32_t mode, uint64_t available) {
    return cat::offeredByMode(mode) & available;
}

uint64_t allowedAsEnhancement2(uint64_t type1, uint64_t available) {
    return cat::allowedAfter(type1) & available;
}

bool splitFormatsOffered(uint64_t type1, uint64_t type2) {
    // True when either enhancement has a bit in kMultichannelTypes, and false when neither does.
    return ((type1 | type2) & cat::kMultichannelTypes) != 0;
}

// A format outside kSplitOutputFormats is always allowed, while a split format is allowed only
// while splitFormatsOffered holds for the pair.
bool outputFormatAllowed(int format, uint64_t type1, uint64_t type2) {
    return !(format & cat::kSplitOutputFormats) || splitFormatsOffered(type1, type2);
}

uint32_t storedMode(const settings::SettingsStore& store) {
    const uint64_t mode = settings::decodeU64(store.value("Mode"));
    // Any decoded value that isOfferedMode rejects falls back to mode 64, so start-up never
    // selects a mode that is not offered.
    return cat::isOfferedMode(mode) ? static_cast<uint32_t>(mode) : 64;
}

uint64_t storedEnhancement(const settings::SettingsStore& store, const char* key) {
    const uint64_t type = settings::decodeU64(store.value(key));
    return cat::findEnhancement(type) ? type : cat::kTypeNO;
}

int storedOutputFormat(const settings::SettingsStore& store) {
    const uint64_t format = settings::decodeU64(store.value("OutputFormatType"));
    return cat::isOutputFormat(format) ? static_cast<int>(format) : 1;
}

}  // namespace selection

SelectionRules::SelectionRules(settings::SettingsStore& store, uint64_t available)
    : store_(store), available_(available | cat::kTypeNO) {
    // Every catalogue enhancement starts with its default suffix, and setFileSuffixes later
    // overwrites entries by code.
    for (const auto& e : cat::enhancements()) fileSuffixes_[e.code] = cat::defaultSuffix(e);
}

int SelectionRules::getFilterGroup_1() const {
    return cat::groupOf(filterType_1_);
}

int SelectionRules::modePopupRow() const {
    const auto& order = cat::modePopupOrder();
    const auto it = std::find(order.begin(), order.end(), mode_);
    // A mode missing from the popup order maps to row 0, and that row then also chooses which
    // remembered Enhancement 1 slot is read and written.
    return it == order.end() ? 0 : static_cast<int>(it - order.begin());
}

void SelectionRules::selectMode(uint32_t mode) {
    // The assertion reports an unknown mode, and the guard below still leaves mode_ unchanged if
    // execution goes on.
    QRM_ASSERT(cat::findMode(mode) != nullptr, "Unexpected paramter in %s", __func__);
    if (cat::findMode(mode)) mode_ = mode;
}

void SelectionRules::selectFilter_1(uint64_t type) {
    QRM_ASSERT(cat::findEnhancement(type) != nullptr, "Unexpected filter in %s", __func__);
    if (cat::findEnhancement(type)) filterType_1_ = type;
}

void SelectionRules::selectFilter_2(uint64_t type) {
    QRM_ASSERT(cat::findEnhancement(type) != nullptr, "Unexpected filter in %s", __func__);
    if (cat::findEnhancement(type)) filterType_2_ = type;
}

void SelectionRules::selectOutputFormat(int value) {
    QRM_ASSERT(cat::findOutputFormat(value) != nullptr, "Unexpected paramter in %s", __func__);
    if (cat::findOutputFormat(value)) outputFormatType_ = value;
}

void SelectionRules::setFilterDefaults(std::vector<std::string> defaults_1,
                                       std::vector<std::string> defaults_2) {
    filterDefaults_1_ = std::move(defaults_1);
    filterDefaults_2_ = std::move(defaults_2);
    // Padding after the move makes short or hand-edited stored lists long enough to be indexed by
    // row and by group.
    padList(filterDefaults_1_);
    padList(filterDefaults_2_);
}

uint64_t SelectionRules::rememberedType(const std::vector<std::string>& list, size_t index) const {
    // A list edited by hand may hold anything; what is not a type counts as None, which
    // every mode and every Enhancement 1 allows.
    const uint64_t type = index < list.size() ? settings::decodeU64(list[index]) : cat::kTypeNO;
    return cat::findEnhancement(type) ? type : cat::kTypeNO;
}

uint64_t SelectionRules::offeredTypes_1() const {
    return selection::offeredAsEnhancement1(mode_, available_);
}

uint64_t SelectionRules::allowedTypes_2() const {
    return selection::allowedAsEnhancement2(filterType_1_, available_);
}

bool SelectionRules::splitFormatsOffered() const {
    return selection::splitFormatsOffered(filterType_1_, filterType_2_);
}

void SelectionRules::updateMode(uint32_t mode) {
    // selectMode ignores an unknown mode, so the log and the store below then record the previous
    // mode_.
    selectMode(mode);
    platform::log("<Info> Mode changed: %s (%u)", modeTitle(mode_), mode_);
    store_.setValue("Mode", settings::encodeU32(mode_));
    // A new mode re-picks Enhancement 1 from the remembered slot of its row, which in turn
    // revalidates Enhancement 2 and the output format.
    validateFilterPopup_1();
}

void SelectionRules::validateModePopup() {
    modeOneHidden_ = true;
}

void SelectionRules::validateFilterPopup_1() {
    const uint64_t offered = offeredTypes_1();
    // The remembered type for the current row is selected and run before it is checked. If the
    // mode does not offer it, None replaces it, and the second run overwrites both the stored
    // value and the remembered slot with None.
    selectFilter_1(rememberedType(filterDefaults_1_, static_cast<size_t>(modePopupRow())));
    runUpdateFilter_1();
    if (!(filterType_1_ & offered)) {
        platform::log("<WARNING> %s is not supported with mode %s", cat::displayName(filterType_1_),
                      modeTitle(mode_));
        selectFilter_1(cat::kTypeNO);
        runUpdateFilter_1();
    }
}

void SelectionRules::updateFilter_1(uint64_t type) {
    selectFilter_1(type);
    runUpdateFilter_1();
}

void SelectionRules::runUpdateFilter_1() {
    platform::log("<Info> Enhancement 1 changed: %s (%lu)", cat::displayName(filterType_1_),
                  static_cast<unsigned long>(filterType_1_));
    store_.setValue("FilterType_1", settings::encodeU64(filterType_1_));
    // The type is remembered under the current mode row, so returning to this mode later restores
    // it.
    filterDefaults_1_[static_cast<size_t>(modePopupRow())] = settings::encodeU64(filterType_1_);
    store_.setList("FilterTypeDefaults_1", filterDefaults_1_);
    // Enhancement 2 is revalidated first because its allowed set depends on the new Enhancement 1.
    // The output format check then runs at the end of runUpdateFilter_2 and again here; after the
    // first check has fallen back, the second finds nothing to change.
    validateFilterPopup_2();
    validateOutputFormatPopups();
}

void SelectionRules::validateFilterPopup_2() {
    const uint64_t allowed = allowedTypes_2();
    // Enhancement 2 is remembered per group of Enhancement 1, so two Enhancement 1 types in the
    // same group share one remembered Enhancement 2.
    selectFilter_2(rememberedType(filterDefaults_2_, static_cast<size_t>(getFilterGroup_1())));
    runUpdateFilter_2();
    if (!(filterType_2_ & allowed)) {
        platform::log("<WARNING> %s is not supported downstream of %s", cat::displayName(filterType_2_),
                      cat::displayName(filterType_1_));
        selectFilter_2(cat::kTypeNO);
        runUpdateFilter_2();
    }
}

void SelectionRules::updateFilter_2(uint64_t type) {
    selectFilter_2(type);
    runUpdateFilter_2();
}

void SelectionRules::runUpdateFilter_2() {
    platform::log("<Info> Enhancement 2 changed: %s (%lu)", cat::displayName(filterType_2_),
                  static_cast<unsigned long>(filterType_2_));
    store_.setValue("FilterType_2", settings::encodeU64(filterType_2_));
    // Indexed by the group of Enhancement 1, the same slot that validateFilterPopup_2 reads.
    filterDefaults_2_[static_cast<size_t>(getFilterGroup_1())] = settings::encodeU64(filterType_2_);
    store_.setList("FilterTypeDefaults_2", filterDefaults_2_);
    validateOutputFormatPopups();
}

void SelectionRules::validateOutputFormatPopups() {
    // Only the split formats can be refused, and a refused one falls back to format 1, the value
    // the warning calls Unchanged.
    if (!selection::outputFormatAllowed(outputFormatType_, filterType_1_, filterType_2_)) {
        platform::log("<WARNING> %s is not supported with this enhancement. Changing to Unchanged",
                      outputTitle(outputFormatType_));
        selectOutputFormat(1);
        runUpdateOutputFormatType();
    }
}

void SelectionRules::updateOutputFormatType(int value) {
    selectOutputFormat(value);
    runUpdateOutputFormatType();
}

void SelectionRules::runUpdateOutputFormatType() {
    platform::log("<Info> Output format changed: %s (%u)", outputTitle(outputFormatType_),
                  static_cast<unsigned>(outputFormatType_));
    store_.setValue("OutputFormatType", settings::encodeU32(static_cast<uint32_t>(outputFormatType_)));
}

void SelectionRules::setFileSuffixes(std::map<std::string, std::string> suffixes) {
    // Merges rather than replaces: codes absent from suffixes keep their current text, and new
    // codes are added.
    for (auto& [code, text] : suffixes) fileSuffixes_[code] = std::move(text);
}

const std::string& SelectionRules::fileSuffix(uint64_t type) const {
    // Static, so the returned reference stays valid for unknown types and for codes with no entry.
    // References into fileSuffixes_ survive later inserts, but updateFileSuffix may change the
    // text they show.
    static const std::string kNone;
    const cat::Enhancement* e = cat::findEnhancement(type);
    if (!e) return kNone;
    const auto it = fileSuffixes_.find(e->code);
    return it == fileSuffixes_.end() ? kNone : it->second;
}

std::string SelectionRules::fileSuffixText(int n) const {
    // Only fields 1 and 2 exist. Any other n, and a selected type unknown to the catalogue, both
    // give an empty text after QRM_FAIL reports them.
    if (n != 1 && n != 2) {
        QRM_FAIL("Unexpected paramter in %s", __func__);
        return {};
    }
    const uint64_t type = n == 1 ? filterType_1_ : filterType_2_;
    if (!cat::findEnhancement(type)) {
        QRM_FAIL("Unexpected filter in %s", __func__);
        return {};
    }
    return fileSuffix(type);
}

bool SelectionRules::updateFileSuffix(int n, const std::string& text) {
    if (n != 1 && n != 2) {
        QRM_FAIL("Unexpected sender in %s", __func__);
        return false;
    }
    const cat::Enhancement* e = cat::findEnhancement(n == 1 ? filterType_1_ : filterType_2_);
    // A selected type unknown to the catalogue is refused without a report, unlike a bad field
    // number.
    if (!e) return false;
    const std::string key = cat::suffixKey(*e);
    std::string why;
    if (!settings::validateSetting(key, text, why)) return false;  // a "/" would leave the folder
    // The store and the in-memory map are updated together, so fileSuffixText shows the new text
    // at once.
    store_.setValue(key, text);
    fileSuffixes_[e->code] = text;
    return true;
}

}  // namespace quiramo
