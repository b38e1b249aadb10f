// The JSON reader, and the api.php status readers on top of it: any text
// either is refused or gives a value that writes and reads back the same;
// the status readers fail only with their own errors.

#include <exception>

#include "FuzzCheck.h"
#include "base/Exceptions.h"
#include "base/Json.h"
#include "base/UtilTypes.h"
#include "base/Waiter.h"
#include "kol/Api.h"

namespace {

void visitNumbers(const KoL::JsonValue& value) {
    if (value.isNumber()) {
        (void)value.asRoundedInteger();
        (void)value.asDouble();
        fuzzing::check(!value.numberText().empty(), "a number has a text");
    }
    for (const auto& element : value.elements()) visitNumbers(element);
    for (const auto& [name, member] : value.members()) visitNumbers(member);
}

// Each reader either gives a value or fails with one of the system's errors.
template <class F>
void expectOwnFailureOnly(F&& read) {
    try {
        read();
    } catch (const KoL::InternalError&) {
    } catch (const KoL::UserError&) {
    }
}

void readStatus(const std::string& text) {
    const KoL::ApiStatus status(text);
    KoL::ApiInfo info = KoL::ApiInfo::fromStatus(status);
    expectOwnFailureOnly([&] { (void)info.apiCharName(); });
    expectOwnFailureOnly([&] { (void)info.apiTurnsPlayed(); });
    expectOwnFailureOnly([&] { (void)info.apiAscension(); });
    expectOwnFailureOnly([&] { (void)info.apiDaysThisRun(); });
    expectOwnFailureOnly([&] { (void)info.apiPwd(); });

    KoL::RefType ref;
    ref.processingStuff = KoL::ProcessingRefStuff{};
    ref.processingStuff->apiStatusFetcher = [status](const KoL::RefType&) { return KoL::readyWaiter(status); };
    expectOwnFailureOnly([&] { (void)KoL::getInventoryCounts(ref); });
    expectOwnFailureOnly([&] { (void)KoL::getCharStatusObj(ref); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = fuzzing::bytesOf(data, size);
    auto value = KoL::JsonValue::parse(text);
    if (value) {
        visitNumbers(*value);
        const std::string written = value->dump();
        auto again = KoL::JsonValue::parse(written);
        fuzzing::check(again.has_value(), "a written value reads back");
        // Compared as text: "-0" reads as a signed zero and "0" as an
        // unsigned one, which write alike.
        fuzzing::check(again->dump() == written, "a written value reads back as itself");
    }
    readStatus(text);
    return 0;
}
