/*
 * Converts between JSON and the records the client works with: the stored token pair, the account,
 * the pages' form of it and the meeting answer. ApiClient::me runs account_shape before
 * me_from_json and user_id_from_json, because those two leave gaps at defaults or nullopt instead
 * of reporting an error. The functions share no state, and a refused answer comes back as a value
 * that says why or as nullopt.
 */
#include "lorva/api/account.hpp"

#include "lorva/api/json_read.hpp"
#include "lorva/secrets/secret_store.hpp"

namespace lorva::api {

Tokens::~Tokens() {
    secrets::wipe(access);
    secrets::wipe(refresh);
}

std::string tokens_to_json(const Tokens& tokens) {
    nlohmann::ordered_json j;
    j["access"] = tokens.access;
    j["refresh"] = tokens.refresh;
    // The replace handler writes U+FFFD for bytes that are not UTF-8, where the default one would
    // throw.
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Both strings must be present and no top-level key may occur twice; otherwise the result is
// nullopt, which the ApiClient constructor treats as signed out.
std::optional<Tokens> tokens_from_json(std::string_view text) {
    auto parsed = parse_strict(text, Duplicates::TopLevel);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    auto access = string_member(*parsed, "access");
    auto refresh = string_member(*parsed, "refresh");
    if (!access || !refresh) return std::nullopt;
    return Tokens{std::move(*access), std::move(*refresh)};
}

Status account_shape(const nlohmann::json& answer) {
    if (!answer.is_object()) return fail(std::string("expected an object, got ") + answer.type_name());
    const auto user = answer.find("user");
    if (user == answer.end() || !string_member(*user, "id") || !string_member(*user, "email"))
        return fail("`user` must be an object with the strings `id` and `email`");
    // A missing entitlement is accepted, but one present as null is refused, since null is not an
    // object.
    if (const auto ent = answer.find("entitlement"); ent != answer.end() && !ent->is_object())
        return fail("`entitlement` must be an object");
    return {};
}

Me me_from_json(const nlohmann::json& answer) {
    Me me;
    static const nlohmann::json kEmpty = nlohmann::json::object();
    // The contains check has to come first: operator[] on a const object is undefined for a
    // missing key.
    const auto& user = answer.is_object() && answer.contains("user") ? answer["user"] : kEmpty;
    const auto& ent = answer.is_object() && answer.contains("entitlement") ? answer["entitlement"] : kEmpty;
    if (auto email = string_member(user, "email")) me.email = *email;
    if (auto plan = string_member(ent, "plan")) me.plan = *plan;
    if (auto used = int64_member(ent, "minutes_used")) me.minutes_used = *used;
    if (auto limit = int64_member(ent, "minutes_limit")) me.minutes_limit = *limit;
    me.period_end = string_member(ent, "period_end");
    return me;
}

std::optional<std::string> user_id_from_json(const nlohmann::json& answer) {
    if (!answer.is_object() || !answer.contains("user")) return std::nullopt;
    auto id = string_member(answer["user"], "id");
    // account_shape lets an empty id through; here it becomes a missing one, so ApiClient::me
    // keeps the id it already had.
    if (!id || id->empty()) return std::nullopt;
    return id;
}

nlohmann::ordered_json me_to_page_json(const Me& me) {
    nlohmann::ordered_json j;
    j["email"] = me.email;
    j["plan"] = me.plan;
    j["minutesUsed"] = me.minutes_used;
    j["minutesLimit"] = me.minutes_limit;
    j["periodEnd"] = me.period_end ? nlohmann::ordered_json(*me.period_end) : nlohmann::ordered_json(nullptr);
    return j;
}

ApiResult<MeetingResp> meeting_resp_from_json(const nlohmann::json& answer) {
    auto fail = [](std::string cause) { return api_fail("meeting response", std::move(cause)); };
    if (answer.is_array()) {
        // Guards the fixed indexes below; two strings give "invalid length 2, expected 3 strings".
        if (answer.size() != 3) return fail("invalid length " + std::to_string(answer.size()) + ", expected 3 strings");
        for (const auto& v : answer)
            if (!v.is_string()) return fail("invalid type: expected a string");
        return MeetingResp{answer[0].get<std::string>(), answer[1].get<std::string>(), answer[2].get<std::string>()};
    }
    if (!answer.is_object()) return fail("invalid type: " + std::string(answer.type_name()) + ", expected struct MeetingResp");
    MeetingResp out;
    // The first bad field in this order ends the read: an object with only meeting_id fails with
    // "missing field `ws_url`".
    for (auto [key, field] : {std::pair{"meeting_id", &out.meeting_id}, std::pair{"ws_url", &out.ws_url},
                              std::pair{"ws_token", &out.ws_token}}) {
        auto it = answer.find(key);
        if (it == answer.end()) return fail(std::string("missing field `") + key + "`");
        if (!it->is_string()) return fail(std::string("invalid type for `") + key + "`: expected a string");
        *field = it->get<std::string>();
    }
    return out;
}

}  // namespace lorva::api
