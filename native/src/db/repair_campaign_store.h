#pragma once
// Small dirty stores drawn from a seed, for the repair campaign: every kind of row the start-up
// repair passes change, with the collisions between them that make their order matter.
//
// - projects, docs, cards and layouts sharing server ids, often with equal created_at;
// - projects whose client id is free, another project's id (so merged), or one end of a chain
//   (q's client id p while p's client id is c);
// - cards re-keyed to a free client id, to another card's id (a duplicate's, a deleted one's),
//   or to the stable id of another card's server id;
// - canvases naming cards by id, client id, stable id and server id (as text and number), in
//   positions, edges and card elements, and image elements and payloads naming media by server
//   id.
// The store is a SQL script over the full schema, so that a failing case can be shown whole.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "db/stable_id.h"

namespace tarvelle::db::testing {

// splitmix64: the same numbers from a seed with every compiler and library.
class CampaignRng {
public:
    explicit CampaignRng(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }
    bool chance(int percent) { return below(100) < percent; }
    template <class T>
    const T& pick(const std::vector<T>& from) {
        return from[below(static_cast<int>(from.size()))];
    }

private:
    std::uint64_t state_;
};

inline std::string sql_text(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

inline std::string sql_int_or_null(std::int64_t value) {
    return value ? std::to_string(value) : std::string("NULL");
}

// A JSON text literal for ids that hold no quote or backslash (all of the generator's do).
inline std::string json_text(const std::string& text) {
    return "\"" + text + "\"";
}

inline std::string campaign_store(std::uint64_t seed) {
    CampaignRng rng(seed);
    std::string sql =
        "INSERT INTO local_user(id, display_name, handle, updated_at) "
        "VALUES ('u', '本地用户', 'local', 't');\n";
    const std::vector<std::string> times = {"t1", "t2"};
    auto created = [&] { return rng.pick(times); };
    auto deleted = [&](int percent) {
        return rng.chance(percent) ? std::string("'gone'") : "NULL";
    };

    // Projects: ids first, then client ids, each unique, drawn in a random order.
    const int project_count = 3 + rng.below(4);
    std::vector<std::string> projects;
    for (int i = 1; i <= project_count; ++i) projects.push_back("p" + std::to_string(i));
    std::set<std::string> used;
    std::map<std::string, std::string> project_client;
    std::vector<std::string> order = projects;
    for (std::size_t i = order.size(); i > 1; --i)
        std::swap(order[i - 1], order[rng.below(int(i))]);
    bool empty_client = false;
    for (const std::string& p : order) {
        std::vector<std::string> wanted;
        int roll = rng.below(100);
        if (roll < 40)
            wanted.push_back(p);
        else if (roll < 60)
            wanted.push_back("c" + p.substr(1));
        else if (roll < 90)
            wanted.push_back(rng.pick(projects));
        else if (!empty_client)
            wanted.push_back("");
        wanted.push_back(p);
        wanted.push_back("c" + p.substr(1));
        for (const std::string& w : wanted) {
            if (used.contains(w)) continue;
            if (w.empty()) empty_client = true;
            used.insert(w);
            project_client[p] = w;
            break;
        }
    }
    sql +=
        "INSERT INTO projects(id, client_id, server_id, project_name, deleted_at, created_at, "
        "updated_at) VALUES\n";
    for (std::size_t i = 0; i < projects.size(); ++i) {
        const std::string& p = projects[i];
        std::int64_t sid = rng.chance(55) ? 1 + rng.below(3) : 0;
        sql += std::string(i ? ",\n" : "") + "  (" + sql_text(p) + ", " +
               sql_text(project_client[p]) + ", " + sql_int_or_null(sid) + ", 'name " + p + "', " +
               deleted(10) + ", '" + created() + "', 'u')";
    }
    sql += ";\n";

    // Docs: a few per project, some sharing server ids.
    std::string docs;
    int doc_count = 0;
    for (const std::string& p : projects) {
        for (int n = rng.below(3); n > 0; --n) {
            std::string d = "d" + std::to_string(++doc_count);
            std::int64_t sid = rng.chance(60) ? 5 + rng.below(2) : 0;
            docs += std::string(docs.empty() ? "" : ",\n") + "  (" + sql_text(d) + ", " +
                    sql_text(d) + ", " + sql_int_or_null(sid) + ", " + sql_text(p) + ", 'doc', '" +
                    created() + "', 'u')";
        }
    }
    if (!docs.empty())
        sql +=
            "INSERT INTO docs(id, client_id, server_id, project_id, title, created_at, "
            "updated_at) VALUES\n" +
            docs + ";\n";

    // Media files: server ids unique (the schema's index), some without one.
    struct Media {
        std::string id, project;
        std::int64_t sid;
    };
    std::vector<Media> media;
    std::int64_t next_media_sid = 7;
    for (const std::string& p : projects) {
        if (!rng.chance(45)) continue;
        std::int64_t sid = rng.chance(75) ? next_media_sid++ : 0;
        media.push_back({"m" + std::to_string(media.size() + 1), p, sid});
    }
    const std::vector<std::int64_t> file_refs = {7, 8, 9, 12};

    // Cards: ids and server ids first, then client ids.
    struct Card {
        std::string id, client, project;
        std::int64_t sid;
        bool deleted;
        std::string payload;
    };
    const std::vector<std::int64_t> card_sids = {9, 10, 42, 43};
    std::vector<Card> cards;
    for (const std::string& p : projects) {
        for (int n = 1 + rng.below(4); n > 0; --n) {
            Card c;
            c.id = "k" + std::to_string(cards.size() + 1);
            c.project = p;
            c.sid = rng.chance(60) ? rng.pick(card_sids) : 0;
            c.deleted = rng.chance(10);
            int payload = rng.below(10);
            c.payload = payload < 5 ? "{}"
                        : payload < 8
                            ? "{\"fileId\":" + std::to_string(rng.pick(file_refs)) + "}"
                            : "{\"fileId\":\"" + std::to_string(rng.pick(file_refs)) + "\"}";
            cards.push_back(c);
        }
    }
    std::set<std::string> used_cards;
    std::vector<std::size_t> card_order;
    for (std::size_t i = 0; i < cards.size(); ++i) card_order.push_back(i);
    for (std::size_t i = card_order.size(); i > 1; --i)
        std::swap(card_order[i - 1], card_order[rng.below(int(i))]);
    bool empty_card_client = false;
    for (std::size_t index : card_order) {
        Card& c = cards[index];
        std::vector<std::string> wanted;
        int roll = rng.below(100);
        if (roll < 35)
            wanted.push_back(c.id);
        else if (roll < 50)
            wanted.push_back("K" + c.id.substr(1));
        else if (roll < 70)
            wanted.push_back(stable_id("card", rng.pick(card_sids)));
        else if (roll < 95)
            wanted.push_back(rng.pick(cards).id);
        else if (!empty_card_client)
            wanted.push_back("");
        wanted.push_back(c.id);
        wanted.push_back("K" + c.id.substr(1));
        for (const std::string& w : wanted) {
            if (used_cards.contains(w)) continue;
            if (w.empty()) empty_card_client = true;
            used_cards.insert(w);
            c.client = w;
            break;
        }
    }
    sql +=
        "INSERT INTO cards(id, client_id, server_id, project_id, card_name, payload_json, "
        "deleted_at, created_at, updated_at) VALUES\n";
    for (std::size_t i = 0; i < cards.size(); ++i) {
        const Card& c = cards[i];
        sql += std::string(i ? ",\n" : "") + "  (" + sql_text(c.id) + ", " + sql_text(c.client) +
               ", " + sql_int_or_null(c.sid) + ", " + sql_text(c.project) + ", 'card', " +
               sql_text(c.payload) + ", " + (c.deleted ? "'gone'" : "NULL") + ", '" + created() +
               "', 'u')";
    }
    sql += ";\n";

    // Layouts: one canvas for most projects, naming mostly its own project's cards.
    auto card_ref = [&](const Card& c, bool as_number_allowed) -> std::string {
        int roll = rng.below(100);
        if (roll < 45 || (!c.sid && roll < 80)) return json_text(c.id);
        if (roll < 60 && !c.client.empty()) return json_text(c.client);
        if (c.sid && roll < 75) return json_text(stable_id("card", c.sid));
        if (c.sid && as_number_allowed) return std::to_string(c.sid);
        if (c.sid) return json_text(std::to_string(c.sid));
        return json_text(c.id);
    };
    std::string layouts;
    std::int64_t layout_count = 0;
    for (const std::string& p : projects) {
        if (!rng.chance(80)) continue;
        std::vector<const Card*> own;
        for (const Card& c : cards)
            if (c.project == p || rng.chance(8)) own.push_back(&c);
        std::map<std::string, std::string> positions;
        for (const Card* c : own) {
            if (!rng.chance(75)) continue;
            std::string ref = card_ref(*c, false);
            positions[ref.substr(1, ref.size() - 2)] =
                "{\"x\":" + std::to_string(rng.below(100)) +
                ",\"y\":" + std::to_string(positions.size()) + "}";
        }
        std::string canvas = "{\"positions\":{";
        bool first = true;
        for (const auto& [name, value] : positions) {
            canvas += std::string(first ? "" : ",") + json_text(name) + ":" + value;
            first = false;
        }
        canvas += "},\"edges\":[";
        for (int n = own.size() < 2 ? 0 : rng.below(3), i = 0; i < n; ++i)
            canvas += std::string(i ? "," : "") +
                      "{\"source_card_id\":" + card_ref(*own[rng.below(int(own.size()))], true) +
                      ",\"target_card_id\":" + card_ref(*own[rng.below(int(own.size()))], true) +
                      "}";
        canvas += "],\"metadata\":{\"elements\":[";
        first = true;
        for (const Card* c : own) {
            if (!rng.chance(40)) continue;
            std::string ref = card_ref(*c, true);
            std::string text = ref.front() == '"' ? ref.substr(1, ref.size() - 2) : ref;
            canvas += std::string(first ? "" : ",") + "{\"cardId\":" + ref + ",\"id\":\"card-" +
                      text + "\",\"type\":\"card\"}";
            first = false;
        }
        if (rng.chance(40)) {
            canvas += std::string(first ? "" : ",") +
                      "{\"fileId\":" + std::to_string(rng.pick(file_refs)) + ",\"type\":\"image\"}";
        }
        canvas += "]}}";
        std::string l = "l" + p.substr(1);
        std::int64_t sid = rng.chance(40) ? 20 + rng.below(2) : 0;
        ++layout_count;
        layouts += std::string(layouts.empty() ? "" : ",\n") + "  (" + sql_text(l) + ", " +
                   sql_text(l) + ", " + sql_int_or_null(sid) + ", " + sql_text(p) + ", " +
                   sql_text(canvas) + ", " + deleted(10) + ", '" + created() + "', 'u')";
    }
    if (!layouts.empty())
        sql +=
            "INSERT INTO layouts(id, client_id, server_id, project_id, canvas_json, deleted_at, "
            "created_at, updated_at) VALUES\n" +
            layouts + ";\n";

    if (!media.empty()) {
        sql +=
            "INSERT INTO media_files(id, project_id, server_id, file_name, rel_path, "
            "created_at, updated_at) VALUES\n";
        for (std::size_t i = 0; i < media.size(); ++i)
            sql += std::string(i ? ",\n" : "") + "  (" + sql_text(media[i].id) + ", " +
                   sql_text(media[i].project) + ", " + sql_int_or_null(media[i].sid) + ", 'f', " +
                   sql_text("files/" + media[i].id) + ", '" + created() + "', 'u')";
        sql += ";\n";
    }
    return sql;
}

}  // namespace tarvelle::db::testing
