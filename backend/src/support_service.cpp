/*
 * Turns one JSON request, for help or for account deletion, into a single HTML mail to the support
 * mailbox. send() drives it: it checks the common fields, looks up the signed-in caller's account,
 * then fills in a MailMessage and a Page along one of two branches. render() makes the HTML from
 * the Page, and the mailer takes the result. Each refusal is thrown as an ApiError, and the field
 * checks all come before the mailer is called, so a refused field sends no mail.
 */
#include "support_service.h"

#include "access.h"
#include "api_error.h"
#include "config.h"
#include "database.h"
#include "http_types.h"
#include "mailer.h"
#include "storage_service.h"

#include <pqxx/pqxx>

#include <optional>
#include <regex>
#include <vector>

namespace vesk::backend {
namespace {

// Builds the error without throwing it, so call sites write throw themselves and the compiler sees
// that the path ends there. For "message" and "is required" the text is "message is required".
ApiError badField(const std::string& field, const std::string& why) {
    return ApiError(400, "validation_failed", field + " " + why);
}

// A text field: absent or null gives nothing; another type or more than maxBytes is a 400.
std::optional<std::string> optionalText(const nlohmann::json& object, const char* key, const std::string& field,
                                        std::size_t maxBytes) {
    // find() on JSON that is not an object gives end(), so a body that is a list reads as one with
    // every field absent.
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw badField(field, "must be text");
    std::string value = it->get<std::string>();
    // Counts bytes, not characters: a two-byte UTF-8 letter uses up two of the limit.
    if (value.size() > maxBytes) throw badField(field, "is too long");
    return value;
}

// A required choice. An absent or null field becomes "", which matches no entry in the lists
// send() passes, so it ends in the same 400 as an unknown value. The comparison is exact, case
// included.
std::string oneOf(const nlohmann::json& body, const char* key, const std::vector<std::string>& allowed) {
    std::string value = optionalText(body, key, key, 64).value_or("");
    for (const auto& a : allowed) {
        if (value == a) return value;
    }
    throw badField(key, "is not one of the known values");
}

// readContext() leaves no field empty, so these go into subjects and rows without a further check.
struct Context {
    std::string platform, osVersion, deviceModel, appVersion, deviceId;
};

Context readContext(const nlohmann::json& body) {
    Context c;
    const auto it = body.find("context");
    // Needs a name of its own: the reference below may bind to it and is used until the end of the
    // function.
    const nlohmann::json empty = nlohmann::json::object();
    // Without this check a context given as text or a list would pass as one with all its fields
    // missing.
    if (it != body.end() && !it->is_null() && !it->is_object()) throw badField("context", "must be an object");
    const nlohmann::json& object = (it == body.end() || it->is_null()) ? empty : *it;
    // Pairs each JSON key with the member it fills. A new field needs a member, a line here and a
    // row in systemRows() to appear in the mail.
    const struct {
        const char* key;
        std::string Context::*field;
    } fields[] = {{"platform", &Context::platform},
                  {"os_version", &Context::osVersion},
                  {"device_model", &Context::deviceModel},
                  {"app_version", &Context::appVersion},
                  {"device_id", &Context::deviceId}};
    for (const auto& f : fields) {
        // The limit applies before trimming, so 201 spaces are refused while 200 become "Unknown".
        // The error names the full path, such as context.os_version.
        const auto value = optionalText(object, f.key, std::string("context.") + f.key, SupportService::kMaxContextBytes);
        const std::string text = trimmed(value.value_or(""));
        c.*f.field = text.empty() ? "Unknown" : text;
    }
    return c;
}

// Stays all empty for a signed-out caller; the fallbacks in send() rely on that.
struct Account {
    std::string uid;
    std::string email;
    std::string name;
};

struct Row {
    std::string label;
    std::string value;
    bool monospace = false;
};

struct Section {
    std::string title;
    std::vector<Row> rows;
};

// Holds plain text: render() does the escaping, so text escaped beforehand would show its entities
// to the reader.
struct Page {
    std::string accent;
    std::string title;
    std::vector<Section> sections;
    std::string messageTitle;
    std::string message;
    std::vector<std::string> links;
    std::string footer;
};

// One page: a coloured band, sections of label and value rows, the message box, the links, a footer.
// Every value is escaped; the message keeps its line breaks and spaces through pre-wrap.
std::string render(const Page& p) {
    const std::string accent = htmlEscape(p.accent);
    std::string html =
        "<!doctype html><html><head><meta charset=\"utf-8\"></head>"
        "<body style=\"margin:0;padding:24px;background:#f4f5f7;font-family:-apple-system,Segoe UI,Helvetica,Arial,"
        "sans-serif;color:#1a1a1a\"><div style=\"max-width:640px;margin:0 auto;background:#ffffff;border-radius:12px;"
        "overflow:hidden;border:1px solid #e5e7eb\"><div style=\"background:"
        + accent + ";color:#ffffff;padding:20px 24px;font-size:20px;font-weight:700\">" + htmlEscape(p.title)
        + "</div><div style=\"padding:24px\">";
    const auto heading = [&](const std::string& title) {
        return "<h2 style=\"font-size:15px;margin:20px 0 8px;color:" + accent + "\">" + htmlEscape(title) + "</h2>";
    };
    for (const auto& s : p.sections) {
        html += heading(s.title) + "<table style=\"width:100%;border-collapse:collapse;font-size:14px\">";
        for (const auto& r : s.rows) {
            html += "<tr><td style=\"padding:4px 12px 4px 0;color:#6b7280;white-space:nowrap;vertical-align:top\">"
                    + htmlEscape(r.label) + "</td><td style=\"padding:4px 0;"
                    + (r.monospace ? "font-family:Menlo,Consolas,monospace;" : "") + "\">" + htmlEscape(r.value)
                    + "</td></tr>";
        }
        html += "</table>";
    }
    html += heading(p.messageTitle)
            + "<div style=\"white-space:pre-wrap;background:#f9fafb;border:1px solid #e5e7eb;border-radius:8px;"
              "padding:12px;font-size:14px;line-height:1.5\">"
            + htmlEscape(p.message) + "</div>";
    // A deletion page leaves the links empty and so gets no Attachments heading.
    if (!p.links.empty()) {
        html += heading("Attachments") + "<ul style=\"list-style:none;padding:0;margin:0\">";
        for (const auto& link : p.links) {
            html += "<li style=\"margin:6px 0\"><a href=\"" + htmlEscape(link) + "\" style=\"display:inline-block;background:"
                    + accent
                    + ";color:#ffffff;text-decoration:none;padding:8px 14px;border-radius:6px;font-size:13px\">View "
                      "Attachment &rarr;</a></li>";
        }
        html += "</ul>";
    }
    html += "</div><div style=\"padding:14px 24px;border-top:1px solid #e5e7eb;color:#9ca3af;font-size:12px\">"
            + htmlEscape(p.footer) + "</div></div></body></html>";
    return html;
}

std::vector<Row> systemRows(const Context& c) {
    return {{"Platform:", c.platform},
            {"OS Version:", c.osVersion},
            {"Device Model:", c.deviceModel},
            {"App Version:", c.appVersion},
            {"Device ID:", c.deviceId, true}};
}

// Account values, unlike context values, can be empty when they reach a row.
std::string orNA(const std::string& s) { return s.empty() ? "N/A" : s; }

} // namespace

// Registers the statement under the name send() executes. The name column takes the first that is
// not blank of the profile name, the metadata name and full_name: nullif turns a blank into null
// so that coalesce moves on, and the final '' keeps it from being null. The left join keeps a user
// who has no profile row.
SupportService::SupportService(const Config& config, Database& db, Mailer& mailer, StorageService& storage)
    : _config(config), _db(db), _mailer(mailer), _storage(storage) {
    db.define("support_account", R"SQL(
    SELECT u.email, coalesce(nullif(btrim(p.name), ''), nullif(btrim(u.raw_user_meta_data->>'name'), ''),
                             nullif(btrim(u.raw_user_meta_data->>'full_name'), ''), '') AS name
    FROM auth.users u LEFT JOIN public.users p ON p.id = u.id WHERE u.id = $1::uuid)SQL");
}

bool SupportService::isEmailAddress(const std::string& text) {
    // Comes first so that the backtracking match runs on at most 254 bytes.
    if (text.size() > 254) return false;
    static const std::regex pattern(R"(^[\w.-]+@([\w-]+\.)+[\w-]{2,4}$)");
    return std::regex_match(text, pattern);
}

// The order of the checks decides which error a request with several faults gets. A signed-out
// deletion with an empty message is answered 401, not 400, and a missing mailbox gives 503 before
// the message is looked at.
std::string SupportService::send(const Caller& caller, const nlohmann::json& body) {
    const std::string kind = oneOf(body, "kind", {"help", "account_deletion"});
    const bool deletion = kind == "account_deletion";
    // Deletion names the account to delete: only its own signed-in user may ask.
    if (deletion && !caller.signedIn)
        throw ApiError(401, "no_authorization", "An account deletion request needs a signed-in user");
    if (_config.supportEmail.empty())
        throw ApiError(503, "support_unavailable", "Support requests are not configured on this service");

    // Trimmed before the test for empty, so a message of spaces alone counts as missing.
    const std::string message = trimmed(optionalText(body, "message", "message", kMaxMessageBytes).value_or(""));
    if (message.empty()) throw badField("message", "is required");
    const Context context = readContext(body);

    Account account;
    // A signed-out help request skips the database.
    if (caller.signedIn) {
        bool found = false;
        // The return inside leaves only the lambda, so found carries the missing row out to the
        // throw below.
        _db.run([&](pqxx::connection& c) {
            pqxx::nontransaction t(c);
            const auto r = t.exec_prepared("support_account", caller.userId);
            if (r.empty()) return;
            found = true;
            account.uid = caller.userId;
            // The e-mail column may be null and is turned into "", the one form of "none" the code
            // below tests for. The name needs no such test, as the statement ends in ''.
            account.email = trimmed(r[0]["email"].is_null() ? "" : r[0]["email"].as<std::string>());
            account.name = r[0]["name"].as<std::string>();
        });
        if (!found) throw ApiError(401, "user_not_found", "The signed-in user no longer exists");
    }
    const std::string name = account.name.empty() ? "App User" : account.name;
    // Ends in "Linux (1.4)" for that platform and version, or in "Unknown (Unknown)" when no
    // context came.
    const std::string versionText = " - VeskVoice " + context.platform + " (" + context.appVersion + ")";

    MailMessage mail;
    // The mailbox writes to itself, so only the reply address set below leads an answer back to
    // the user.
    mail.to = _config.supportEmail;
    mail.fromAddress = _config.supportEmail;
    Page page;
    if (deletion) {
        // Absent, null and an empty list all pass. contains() must come first, because [] on a
        // const object requires the key to exist.
        if (body.contains("attachments") && !body["attachments"].is_null()
            && !(body["attachments"].is_array() && body["attachments"].empty()))
            throw badField("attachments", "are not taken with a deletion request");
        mail.fromName = "VeskVoice Account Security";
        mail.subject = "Account Deletion Request" + versionText;
        mail.replyTo = account.email;
        page.accent = "#dc2626";
        page.title = "Account Deletion Request";
        page.sections = {{"User Identification",
                          {{"User Name:", name}, {"Account Email:", orNA(account.email)}, {"User UID:", account.uid, true}}},
                         {"Device & Version", systemRows(context)}};
        page.messageTitle = "Reason for Deletion";
        page.footer = "VeskVoice " + context.platform + " Security Portal";
    } else {
        // request_type is read, and required, only for an issue; with feedback it is ignored.
        const bool issue = oneOf(body, "dialog_type", {"reportIssue", "shareFeedback"}) == "reportIssue";
        const std::string requestType = issue ? oneOf(body, "request_type", {"issue", "bug", "featureRequest", "other"}) : "";
        const std::string typed = trimmed(optionalText(body, "contact", "contact", 254).value_or(""));
        if (!typed.empty() && !isEmailAddress(typed)) throw badField("contact", "is not an e-mail address");
        // A typed address wins over the account's. A signed-out caller has no account e-mail and
        // so must type one.
        const std::string contact = typed.empty() ? account.email : typed;
        if (contact.empty()) throw badField("contact", "is required without an account e-mail");
        // Judged from the account's address, not the typed contact. The domain constant is lower
        // case, hence the lowering, and the strict size test asks for at least one character
        // before the @.
        const std::string lowered = asciiLower(account.email);
        const bool relay = lowered.size() > std::string_view(kRelayDomain).size()
                           && lowered.ends_with(kRelayDomain);

        std::vector<std::string> links;
        if (const auto it = body.find("attachments"); it != body.end() && !it->is_null()) {
            if (!it->is_array()) throw badField("attachments", "must be a list of object paths");
            // Checked before the loop, so there are at most 20 upload lookups; exactly 20 entries
            // pass.
            if (it->size() > kMaxAttachments) throw badField("attachments", "are too many");
            // One bad entry refuses the whole request. The type test comes first, as get() on a
            // non-string would throw the JSON library's own error instead of a 400.
            for (const auto& path : *it) {
                // Only this caller's own uploads: nobody links another person's screenshot.
                if (!path.is_string() || !_storage.uploadedBy(caller, "feedback", path.get<std::string>()))
                    throw badField("attachments", "name an object this caller did not upload");
                links.push_back(_config.publicUrl + "/storage/v1/object/public/feedback/" + path.get<std::string>());
            }
        }

        mail.fromName = "VeskVoice App Support";
        mail.subject = (issue ? "Issue Report" : "Feedback") + versionText;
        // A typed contact has already passed this test, but the account's address has not. If it
        // fails, the mail goes out without a reply address and the page still shows the contact.
        if (isEmailAddress(contact)) mail.replyTo = contact;
        page.accent = issue ? "#2563eb" : "#059669";
        page.title = issue ? "Issue Report" : "User Feedback";
        std::vector<Row> details = {{"Name:", name},
                                    {"Contact Email:", orNA(contact)},
                                    {"Request Type:", issue ? "Issue Report" : "Feedback"}};
        if (issue) details.push_back({"Issue Category:", requestType});
        page.sections = {{"Submission Details", details},
                         {"System Information", systemRows(context)},
                         {"User Context",
                          {{"User UID:", orNA(account.uid), true},
                           {"Account Email:", orNA(account.email)},
                           {"Apple Relay:", relay ? "Yes" : "No"}}}};
        page.messageTitle = "Message";
        page.links = std::move(links);
        page.footer = "Sent from VeskVoice " + context.platform + " App Support Portal";
    }
    page.message = message;
    mail.htmlBody = render(page);
    // Tried once; after a 502 it is up to the client to send the request again.
    const auto id = _mailer.deliver(mail);
    if (!id) throw ApiError(502, "mail_not_sent", "The request could not be mailed; try again later");
    return *id;
}

} // namespace vesk::backend
