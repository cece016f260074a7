// Identities by appearance against generated crowds whose linked tracks swap animals where
// they touch, scored by the metrics.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <random>
#include <set>

#include "ambrevo/pipeline/tracks/identity.h"
#include "ambrevo/pipeline/tracks/track_link.h"
#include "score.h"
#include "tracks/identity_paths.h"
#include "tracks/identity_rows.h"

using namespace ambrevo;

namespace {

// Animals wandering in a square at about 2 px a frame, each with looks of its own (size and
// grey spread over the animals), measured with noise in every frame. Where two come within
// `touch` of each other they are cut out of one blob (their looks then worse), and where they
// come closest, if within half of that, the linker hands each one's track to the other with
// chance `swaps`: the faults identity must undo.
struct Crowd {
    std::vector<ScorePoint> truth;
    std::vector<IdentityRow> rows;
    Crowd(int animals, int frames, double side, double swaps, unsigned seed, double touch = 20) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> uniform(0, 1);
        const std::vector<std::vector<LinkPoint>> at = wander(animals, frames, side, rng);  // [frame][animal]
        std::vector<double> size, grey;
        for (int i = 0; i < animals; ++i)
            size.push_back(300 * (0.8 + 0.4 * uniform(rng))), grey.push_back(60 * (0.8 + 0.4 * uniform(rng)));
        const std::vector<std::vector<long long>> track = linked(at, touch, swaps, rng);
        for (int f = 0; f < frames; ++f)
            for (size_t i = 0; i < size_t(animals); ++i) {
                bool cut = false;
                for (size_t j = 0; j < size_t(animals); ++j)
                    cut = cut || (j != i && distance(at[size_t(f)][i], at[size_t(f)][j]) < touch);
                truth.push_back({f, (long long)i, at[size_t(f)][i].x, at[size_t(f)][i].y});
                rows.push_back(row(f, track[size_t(f)][i], at[size_t(f)][i].x, at[size_t(f)][i].y, size[i], grey[i],
                                   cut, rng));
            }
    }

    static double distance(LinkPoint a, LinkPoint b) { return std::hypot(a.x - b.x, a.y - b.y); }

    static std::vector<std::vector<LinkPoint>> wander(int animals, int frames, double side, std::mt19937& rng) {
        std::normal_distribution<double> normal(0, 1);
        std::uniform_real_distribution<double> uniform(0, 1);
        const size_t n = size_t(animals);
        std::vector<LinkPoint> p(n);
        std::vector<double> heading(n);
        for (size_t i = 0; i < p.size(); ++i) p[i] = {uniform(rng) * side, uniform(rng) * side}, heading[i] = 7 * uniform(rng);
        std::vector<std::vector<LinkPoint>> out;
        for (int f = 0; f < frames; ++f) {
            out.push_back(p);
            for (size_t i = 0; i < p.size(); ++i) {
                heading[i] += 0.1 * normal(rng);
                p[i].x += 2 * std::cos(heading[i]), p[i].y += 2 * std::sin(heading[i]);
                if (p[i].x < 0 || p[i].x > side) heading[i] = M_PI - heading[i], p[i].x = std::clamp(p[i].x, 0.0, side);
                if (p[i].y < 0 || p[i].y > side) heading[i] = -heading[i], p[i].y = std::clamp(p[i].y, 0.0, side);
            }
        }
        return out;
    }

    // Each animal's track in each frame: where two come closest in a contact, within half of
    // `touch`, their tracks are exchanged from there on with chance `swaps`.
    static std::vector<std::vector<long long>> linked(const std::vector<std::vector<LinkPoint>>& at, double touch,
                                                      double swaps, std::mt19937& rng) {
        std::uniform_real_distribution<double> uniform(0, 1);
        const size_t n = at.empty() ? 0 : at[0].size();
        std::vector<long long> track(n);
        std::iota(track.begin(), track.end(), 0LL);
        std::vector<std::vector<long long>> out;
        for (size_t f = 0; f < at.size(); ++f) {
            for (size_t i = 0; i < n; ++i)
                for (size_t j = 0; j < i; ++j) {
                    auto d = [&](size_t g) { return distance(at[g][i], at[g][j]); };
                    const bool closest = d(f) < touch / 2 && (f == 0 || d(f - 1) > d(f)) &&
                                         (f + 1 == at.size() || d(f + 1) >= d(f));
                    if (closest && uniform(rng) < swaps) std::swap(track[i], track[j]);
                }
            out.push_back(track);
        }
        return out;
    }

    static IdentityRow row(long long frame, long long track, double x, double y, double size, double grey, bool cut,
                           std::mt19937& rng) {
        std::normal_distribution<double> normal(0, 1);
        const double damage = cut ? 0.7 : 1.0;  // part of the body went to the other animal
        IdentityRow r{frame, track, x, y, 0, cut, {}};
        Looks& l = r.looks;
        l.area = float(size * damage * std::exp(0.04 * normal(rng)));
        l.intensity = float(grey * std::exp(0.03 * normal(rng)));
        l.texture = float(0.2 * grey * std::exp(0.05 * normal(rng)));
        l.elongation = float(1.1 * std::exp(0.03 * normal(rng)));
        l.width = float(2 * std::sqrt(l.area / M_PI));
        for (float& p : l.profile) p = float(grey * std::exp(0.03 * normal(rng)));
        return r;
    }
};

// The rows under their identities, or without `ids` under their linked tracks.
std::vector<ScorePoint> reported(const Crowd& c, const std::vector<Identity>& ids = {}) {
    std::vector<ScorePoint> out;
    for (size_t i = 0; i < c.rows.size(); ++i)
        if (ids.empty() || ids[i].identity >= 0)
            out.push_back({c.rows[i].frame, ids.empty() ? c.rows[i].track : ids[i].identity, c.rows[i].x, c.rows[i].y});
    return out;
}

IdentitySettings counted(int animals) { return {{animals}}; }

// Rows of two animals, frame by frame, the first animal's first: each keeps one identity on
// every frame, and the two differ.
void expectEachKeepsItsIdentity(const std::vector<IdentityRow>& rows) {
    const std::vector<Identity> ids = identify(rows, counted(2));
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(ids[i].identity, ids[i % 2].identity) << "frame " << rows[i].frame;
    EXPECT_NE(ids[0].identity, ids[1].identity);
}

}  // namespace

TEST(Identity, UndoesTheSwapsOfTheLinkedTracks) {
    double idf1Before = 0, idf1After = 0;
    long long switchesBefore = 0, switchesAfter = 0;
    for (unsigned seed = 1; seed <= 3; ++seed) {
        const Crowd c(12, 300, 220, 0.5, seed);
        const ScoreResult before = score_tracks(c.truth, reported(c), 5);
        const ScoreResult after = score_tracks(c.truth, reported(c, identify(c.rows, counted(12))), 5);
        EXPECT_LT(before.idf1(), 0.85) << "seed " << seed << ": the tracks should need repair";
        idf1Before += before.idf1() / 3, idf1After += after.idf1() / 3;
        switchesBefore += before.switches, switchesAfter += after.switches;
    }
    // Measured: IDF1 0.79 before, 0.985 after; 58 switches before, 18 after (two animals that
    // swap twice in one long contact keep the linker's choice between the swaps).
    EXPECT_GT(idf1After, 0.98) << idf1Before << " before";
    EXPECT_LE(switchesAfter * 3, switchesBefore);
}

TEST(Identity, TwoLookAlikesThatCrossKeepTheirIdentitiesBySize) {
    // Equal grey, one a third larger; they cross at frame 30 side by side, in contact for
    // frames 25-35, and the linker swaps them there; their courses after the crossing tell
    // nothing (each turns to where the other was heading).
    std::mt19937 rng(7);
    std::vector<IdentityRow> rows;
    for (long long f = 0; f < 60; ++f) {
        const double t = double(f - 30);
        const bool contact = std::abs(t) <= 5;
        const long long first = f < 30 ? 0 : 1;  // the track the small animal has
        rows.push_back(Crowd::row(f, first, 100 + 2 * t, 100 + (t < 0 ? 2 * t : -2 * t), 300, 60, contact, rng));
        rows.push_back(Crowd::row(f, 1 - first, 100 + 2 * t, 100 + (t < 0 ? -2 * t : 2 * t), 400, 60, contact, rng));
    }
    const std::vector<Identity> ids = identify(rows, counted(2));
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_TRUE(rows[i].cut || ids[i].identity == ids[i % 2].identity) << "frame " << rows[i].frame;
    EXPECT_NE(ids[0].identity, ids[1].identity);
}

TEST(Identity, TwoLookAlikesThatTurnAwayApartKeepTheirTracks) {
    // Alike, they meet in a V and turn away at frame 30, never closer than 11 px (more than
    // half a body), cut out of one blob in frames 28-32; the linker follows them right. Carried
    // on by heading, each would be taken for the other; seen apart on every step, the contact
    // keeps their tracks.
    std::mt19937 rng(9);
    std::vector<IdentityRow> rows;
    for (long long f = 0; f < 60; ++f) {
        const double t = double(f - 30), v = std::abs(t) * 2;
        for (long long i = 0; i < 2; ++i)
            rows.push_back(Crowd::row(f, i, 100 + 2 * t, i ? 105.5 + v : 94.5 - v, 300, 60, std::abs(t) <= 2, rng));
    }
    expectEachKeepsItsIdentity(rows);
}

TEST(Identity, TwoTracksExchangedForTwoFramesInAContactAreExchangedBack) {
    // Two animals walk side by side 14 px apart, 8 px in frames 25-35, cut out of one blob
    // there; on frames 30 and 31 the procedure fitted each one's body onto the other (the
    // tracks exchanged, then back). Each keeps its identity on every frame.
    std::mt19937 rng(10);
    std::vector<IdentityRow> rows;
    for (long long f = 0; f < 60; ++f)
        for (long long i = 0; i < 2; ++i) {
            const bool contact = f >= 25 && f <= 35;
            const long long track = f == 30 || f == 31 ? 1 - i : i;
            rows.push_back(
                Crowd::row(f, track, 100 + 2 * double(f), 100 + (contact ? 8 : 14) * double(i), 300, 60, contact, rng));
        }
    expectEachKeepsItsIdentity(rows);
}

TEST(Identity, TwoTracksThatSwappedInALongContactTurnTogetherWhereTheyLieOnTheAnimalsWays) {
    // A small and a large animal swim side by side 8 px apart in frames 20-69, 6 px at frame 30
    // (their closest approach); the linker swaps them at frame 50, and each row in contact lies
    // 2 px off its own animal's way and 10 px off the other's.
    std::mt19937 rng(8);
    std::vector<IdentityRow> rows;
    for (long long f = 0; f < 90; ++f) {
        const double off = f == 30 ? 3 : 4 + 2 * double(std::max({0LL, 20 - f, f - 69}));
        for (long long i = 0; i < 2; ++i)
            rows.push_back(Crowd::row(f, f < 50 ? i : 1 - i, 100 + 2 * double(f), i ? 100 + off : 100 - off,
                                      i ? 400 : 300, 60, off < 5, rng));
    }
    expectEachKeepsItsIdentity(rows);
}

TEST(Identity, ExactlyTheCountOfIdentitiesEachOnceAFrame) {
    Crowd c(10, 200, 200, 0.5, 11);
    // Broken tracks (a new one every 40 frames) and ghosts: short tracks of specks beside
    // the animals, more objects than animals in their frames.
    for (IdentityRow& r : c.rows) r.track += 100 * (r.frame / 40);
    std::mt19937 rng(3);
    for (long long f = 50; f < 200; f += 25)
        for (long long k = 0; k < 6; ++k)
            c.rows.push_back(Crowd::row(f + k, 5000 + f, 20 + double(f), 30, 40, 100, false, rng));
    const std::vector<Identity> ids = identify(c.rows, counted(10));
    std::set<long long> all;
    std::set<std::pair<long long, long long>> once;
    for (size_t i = 0; i < c.rows.size(); ++i) {
        if (ids[i].identity < 0) continue;
        all.insert(ids[i].identity);
        EXPECT_TRUE(once.insert({c.rows[i].frame, ids[i].identity}).second) << "twice in frame " << c.rows[i].frame;
        EXPECT_TRUE(ids[i].confidence >= 0 && ids[i].confidence <= 1) << ids[i].confidence;
    }
    EXPECT_EQ(all, (std::set<long long>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    const ScoreResult after = score_tracks(c.truth, reported(c, ids), 5);
    EXPECT_GT(after.idf1(), 0.95);
}

TEST(Identity, TwoAnimalsRestingSideBySideThroughoutEachKeepAnIdentity) {
    // Eight animals counted: six move about, two lie 8 px apart, closer than they touch, cut
    // out of one blob from the first frame to the last. They are never seen alone, yet the
    // count holds them: each keeps one identity of its own, and the six theirs.
    Crowd c(6, 120, 150, 0.5, 21);
    std::mt19937 rng(5);
    for (long long f = 0; f < 120; ++f)
        for (long long k = 0; k < 2; ++k)
            c.rows.push_back(Crowd::row(f, 900 + k, 400 + 8 * double(k), 400, 300, 60, true, rng));
    const std::vector<Identity> ids = identify(c.rows, counted(8));
    std::map<long long, std::set<long long>> byTrack;
    std::set<std::pair<long long, long long>> once;
    for (size_t i = 0; i < c.rows.size(); ++i) {
        byTrack[c.rows[i].track].insert(ids[i].identity);
        EXPECT_TRUE(ids[i].identity < 0 || once.insert({c.rows[i].frame, ids[i].identity}).second);
    }
    ASSERT_EQ(byTrack[900].size(), 1u);
    ASSERT_EQ(byTrack[901].size(), 1u);
    EXPECT_GE(*byTrack[900].begin(), 0);
    EXPECT_GE(*byTrack[901].begin(), 0);
    EXPECT_NE(*byTrack[900].begin(), *byTrack[901].begin());
    std::vector<ScorePoint> six = reported(c, ids);
    std::erase_if(six, [](const ScorePoint& p) { return p.x >= 400; });
    EXPECT_GT(score_tracks(c.truth, six, 5).idf1(), 0.95);
}

TEST(Identity, GroupsAreNumberedApartAndWithoutACountKeepTheirTracks) {
    Crowd a(6, 120, 150, 0.5, 21), b(5, 120, 150, 0.5, 22);
    std::vector<IdentityRow> rows = a.rows;
    for (IdentityRow r : b.rows) r.group = 1, r.track += 1000, rows.push_back(r);
    const IdentitySettings s{{6}};  // group 1 has no count
    const std::vector<Identity> ids = identify(rows, s);
    std::map<long long, long long> trackOf;  // group 1: identity -> track, one to one
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(ids[i].identity < 6, rows[i].group == 0);
        EXPECT_TRUE(rows[i].group == 0 ||
                    trackOf.emplace(ids[i].identity, rows[i].track).first->second == rows[i].track);
    }
    std::set<long long> tracks;
    for (const IdentityRow& r : b.rows) tracks.insert(r.track);
    EXPECT_EQ(trackOf.size(), tracks.size());
}

TEST(Identity, WithoutACountAStretchOfAnotherAnimalIsLessSure) {
    // Two animals far apart (grey 60 and 90); each linked track holds one for 120 frames and
    // then, jumping across, the other for 80.
    std::mt19937 rng(5);
    std::vector<IdentityRow> rows;
    for (long long f = 0; f < 200; ++f)
        for (int i = 0; i < 2; ++i)
            rows.push_back(Crowd::row(f, f < 120 ? i : 1 - i, 50 + 2.0 * double(f), 50 + 100.0 * i, 300, i ? 90 : 60,
                                      false, rng));
    const std::vector<Identity> ids = identify(rows, IdentitySettings{});
    double before = 0, after = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(ids[i].identity, rows[i].track);
        (rows[i].frame < 120 ? before : after) += ids[i].confidence / (rows[i].frame < 120 ? 240 : 160);
    }
    EXPECT_GT(before, after + 0.15);
}

TEST(Identity, RefusesRowsThatCannotBe) {
    std::vector<IdentityRow> rows(2);
    rows[1].frame = 1, rows[0].track = rows[1].track = 0;
    EXPECT_NO_THROW(identify(rows, counted(1)));
    rows[1].frame = 0;
    EXPECT_THROW(identify(rows, counted(1)), std::invalid_argument);  // one track, two objects in a frame
    rows[1].track = 1, rows[1].x = NAN;
    EXPECT_THROW(identify(rows, counted(1)), std::invalid_argument);
    rows[1].x = 0, rows[1].group = -1;
    EXPECT_THROW(identify(rows, counted(1)), std::invalid_argument);
    EXPECT_TRUE(identify({}, counted(3)).empty());
}

TEST(Identity, SwapsTheRestOfTwoPathsThatMixedTwoAnimals) {
    // Six animals, each seen as a fragment before and after frame 50. Paths 0-3 join each
    // animal's two fragments; paths 4 and 5 each went on with the other's animal.
    using namespace identity_detail;
    std::mt19937 rng(9);
    std::vector<LookSummary> looks;
    std::vector<std::vector<Features>> rows;
    std::vector<Fragment> fragments;
    for (int half = 0; half < 2; ++half)
        for (int animal = 0; animal < 6; ++animal) {
            fragments.push_back({animal, {}, 60 * half, 60 * half + 29, {}, {}, 0, 0, 0, 0});
            rows.emplace_back();
            for (int k = 0; k < 30; ++k)
                rows.back().push_back(features_of(Crowd::row(k, 0, 0, 0, 250 + 30 * animal, 60, false, rng).looks, false));
            looks.push_back(summarise(rows.back()));
        }
    Paths paths;
    paths.count = 6;
    paths.label = {0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 5, 4};
    paths.next = {6, 7, 8, 9, 11, 10, -1, -1, -1, -1, -1, -1};
    std::vector<Join> joins;
    for (int a = 0; a < 6; ++a)
        for (int b = 6; b < 12; ++b) joins.push_back({a, b, 5.0});
    const Matrix within = within_spread(looks, [&](size_t f, size_t k) { return rows[f][k]; });
    std::vector<double> cost(joins.size(), 5.0);
    Paths swapped = paths;
    const LookModel model = LookModel::learn(within, looks, paths.label, 6);
    improve_by_swaps(fragments, looks, model, joins, cost, swapped);
    EXPECT_EQ(swapped.next, (std::vector<int>{6, 7, 8, 9, 10, 11, -1, -1, -1, -1, -1, -1}));
    // Where the motion says otherwise strongly enough, the paths stay.
    for (size_t j = 0; j < joins.size(); ++j)
        if (joins[j].to != paths.next[size_t(joins[j].from)]) cost[j] = 100;
    Paths kept = paths;
    improve_by_swaps(fragments, looks, model, joins, cost, kept);
    EXPECT_EQ(kept.next, paths.next);
    // Animal 5 stayed hidden after its first fragment, animal 4 after its own (10 is unseen),
    // yet path 4 went on with animal 5: path 5 carries on instead where its join's motion is
    // the likelier, and not where it is less likely, however the looks argue.
    Paths ended = paths;
    ended.label = {0, 1, 2, 3, 4, 5, 0, 1, 2, 3, -1, 4}, ended.next = {6, 7, 8, 9, 11, -1, -1, -1, -1, -1, -1, -1};
    for (double fromEnd : {4.0, 6.0}) {
        for (size_t j = 0; j < joins.size(); ++j) cost[j] = joins[j].from == 5 && joins[j].to == 11 ? fromEnd : 5.0;
        Paths carried = ended;
        improve_by_swaps(fragments, looks, LookModel::learn(within, looks, ended.label, 6), joins, cost, carried);
        EXPECT_EQ(carried.next[5], fromEnd < 5 ? 11 : -1);
        EXPECT_EQ(carried.label[11], fromEnd < 5 ? 5 : 4);
        EXPECT_EQ(carried.next[4], fromEnd < 5 ? -1 : 11);
    }
    // A path that ended on one long fragment of an odd-looking animal (5) takes no short one of
    // animal 4 where the motion is somewhat likelier: alone on its path, the fragment has nothing
    // its looks could scatter about, and against all the animals' looks any company suits it.
    for (int f : {5, 10}) {
        rows[size_t(f)].clear();
        for (int k = 0; k < (f == 5 ? 200 : 3); ++k) {
            const Looks l = Crowd::row(k, 0, 0, 0, f == 5 ? 400 : 370, 60, false, rng).looks;
            rows[size_t(f)].push_back(features_of(l, false));
        }
        looks[size_t(f)] = summarise(rows[size_t(f)]);
    }
    Paths lone = ended;
    lone.label = {0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4, -1}, lone.next = {6, 7, 8, 9, 10, -1, -1, -1, -1, -1, -1, -1};
    for (size_t j = 0; j < joins.size(); ++j) cost[j] = joins[j].from == 5 && joins[j].to == 10 ? 3.0 : 5.0;
    improve_by_swaps(fragments, looks, LookModel::learn(within, looks, lone.label, 6), joins, cost, lone);
    EXPECT_EQ(lone.label[10], 4);
}

TEST(Identity, OfTwoRowsClaimingOneAnimalInAContactTheOneOnItsPathKeepsIt) {
    // Animal 0 surely seen at frames 9 and 11 (its fragments); in frame 10 two rows of a contact
    // both claim it. The one on its way between them keeps it, though less sure; the other takes
    // the other animal of its contact.
    using namespace identity_detail;
    std::mt19937 rng(1);
    std::vector<IdentityRow> rows;
    for (const auto& [frame, x] : {std::pair{9, 100.0}, {10, 102.0}, {10, 120.0}, {11, 104.0}})
        rows.push_back(Crowd::row(frame, long(rows.size()), x, 100, 300, 60, frame == 10, rng));
    std::vector<Given> given{{0, 0.9, fragmentClaim}, {0, 0.3, splitClaim}, {0, 0.6, splitClaim, 1},
                             {0, 0.9, fragmentClaim}};
    one_each(rows, {0, 1, 2, 3}, 2, 15, given);
    EXPECT_EQ(given[1].label, 0);
    EXPECT_EQ(given[2].label, 1);
}

TEST(Identity, ATrackWithoutAnAnimalAtRestTakesTheOneNoRowHoldsThatCouldHaveReachedIt) {
    // Five animals counted. Animal 0 is seen alone throughout (x 100), animals 1, 3 and 4 until
    // frame 4 (x 200, 290 and 700), animal 2 from frame 5 on (x 500). From frame 5 three tracks
    // began in contact and never left it, resting (x 203, 300, 400), from frame 7 one more (x 208),
    // and from frame 5 one that moved on from animal 4 (x 703 on). The one at 300 takes animal 3,
    // the only one that could have reached it; the one at 400 none, since no free animal could
    // have; those at 203 and 208 none, since either could be animal 1; the moving one none, since
    // its rows may be a body cut in two or a ghost.
    using namespace identity_detail;
    std::mt19937 rng(1);
    std::vector<IdentityRow> rows;
    std::vector<Given> given;
    std::vector<int> members;
    auto add = [&](int frame, long track, double x, int label) {
        rows.push_back(Crowd::row(frame, track, x, 100, 300, 60, label < 0, rng));
        given.push_back(label < 0 ? Given{} : Given{label, 0.9, fragmentClaim});
        members.push_back(int(members.size()));
    };
    for (int frame = 0; frame < 20; ++frame) {
        add(frame, 0, 100, 0);
        if (frame < 5) add(frame, 1, 200, 1), add(frame, 6, 290, 3), add(frame, 9, 700, 4);
        if (frame >= 5) add(frame, 2, 203, -1), add(frame, 3, 300, -1), add(frame, 4, 400, -1), add(frame, 5, 500, 2);
        if (frame >= 5) add(frame, 8, 703 + 3 * (frame - 5), -1);
        if (frame >= 7) add(frame, 7, 208, -1);
    }
    give_free(rows, members, 5, 15, given);
    std::map<long, std::set<int>> labels;  // by track
    std::set<std::pair<int, int>> held;
    for (size_t k = 0; k < rows.size(); ++k) {
        labels[long(rows[k].track)].insert(given[k].label);
        if (given[k].label >= 0) {
            EXPECT_TRUE(held.insert({int(rows[k].frame), given[k].label}).second);
        }
    }
    EXPECT_EQ(labels[3], std::set<int>{3});
    for (long none : {2, 4, 7, 8}) EXPECT_EQ(labels[none], std::set<int>{-1}) << none;
}

TEST(Identity, RestingAnimalsGivenEachOthersAnimalAfterAContactTurnWhereTheyCameClosest) {
    // Two animals rest 6 px apart for frames 10-49, 5.9 px on frame 45; their fragments after
    // were given each other's animal. Their rows never moved, so where they lie on the animals'
    // ways (each from one resting place to the other) tells nothing: the turn stays at frame 45.
    using namespace identity_detail;
    std::mt19937 rng(2);
    std::vector<IdentityRow> rows;
    std::vector<int> members, fragment_of;
    for (long long f = 0; f < 60; ++f)
        for (long long t = 0; t < 2; ++t) {
            fragment_of.push_back(f < 10 || f >= 50 ? int(2 * (f >= 50) + t) : -1);
            members.push_back(int(rows.size()));
            rows.push_back(Crowd::row(f, t, 100 + (t ? 6 - 0.1 * (f == 45) : 0), 100, 300, 60, false, rng));
        }
    const std::vector<Given> given = give_rows(rows, members, fragment_of, {{0, 1, 1, 0}, {1, 1, 1, 1}}, 40, 10);
    for (size_t k = 20; k < 100; ++k) EXPECT_EQ(given[k].label, rows[k].frame < 45 ? k % 2 : 1 - k % 2) << k;
}

// The first fragment of `track` that begins at `frame` or later.
static int fragmentOf(const std::vector<identity_detail::Fragment>& fs, long long track, long long frame) {
    for (size_t k = 0; k < fs.size(); ++k)
        if (fs[k].track == track && fs[k].first >= frame) return int(k);
    return -1;
}

// The fragments cut from `rows` (all of one group) and the costs of the joins from the first
// fragment of `track` that begins at `frame` or later.
static std::pair<std::vector<identity_detail::Fragment>, std::map<int, double>> joinsFrom(
    const std::vector<IdentityRow>& rows, long long track = 0, long long frame = 0) {
    using namespace identity_detail;
    std::vector<int> members(rows.size()), fragment_of(rows.size(), -1);
    std::iota(members.begin(), members.end(), 0);
    const double contact = contact_distance(rows, members);
    const std::vector<Fragment> fragments = cut_fragments(rows, members, contact, 15, fragment_of);
    std::map<int, double> cost;
    for (const Join& j : join_candidates(rows, members, fragments, learn_motion(rows, fragments), 15, contact, 400, 32))
        if (j.from == fragmentOf(fragments, track, frame)) cost[j.to] = j.motion;
    return {fragments, cost};
}

TEST(Identity, NoAnimalComesFromNowhere) {
    // Track 0's linker carried it 40 px off on frame 30 without its going unseen, and track 2
    // took its animal up on frame 33, touching no track: the animal may still go on there.
    std::mt19937 rng(8);
    std::vector<IdentityRow> rows;
    for (long long f = 0; f < 60; ++f) {
        rows.push_back(Crowd::row(f, 0, 100 + double(f), f < 30 ? 100 : 140, 300, 60, false, rng));
        if (f >= 33) rows.push_back(Crowd::row(f, 2, 100 + double(f), 100, 300, 60, false, rng));
    }
    auto [fragments, cost] = joinsFrom(rows);
    ASSERT_EQ(fragments.size(), 3u);
    EXPECT_TRUE(cost.contains(fragmentOf(fragments, 2, 0)));
}

TEST(Identity, AnAnimalComesOutOfALongContactWhereItsTrackWent) {
    // Track 0 alone for frames 0-9, unseen on frame 10, then for 59 frames beside track 1 (8 px
    // off) drifting 60 px down, then alone again; track 2 starts at frame 70 where track 0 went
    // into the contact (an animal unseen there may have stayed).
    std::mt19937 rng(4);
    std::vector<IdentityRow> rows;
    for (long long f = 0; f < 80; ++f) {
        const double x = 100 + double(f), y = 100 + double(std::clamp(f - 10, 0LL, 59LL));
        if (f != 10) rows.push_back(Crowd::row(f, 0, x, y, 300, 60, false, rng));
        if (f > 10 && f < 70) rows.push_back(Crowd::row(f, 1, x, y + 8, 300, 60, false, rng));
        if (f >= 70) rows.push_back(Crowd::row(f, 2, x - 58, 100, 300, 60, false, rng));
    }
    auto [fragments, cost] = joinsFrom(rows);
    ASSERT_EQ(fragments.size(), 3u);  // track 0 before and after, track 2
    ASSERT_EQ(cost.size(), 2u);
    EXPECT_LT(cost[1] + 2, cost[2]);  // by motion alone track 2 is likelier
}

TEST(Identity, AnimalsThatCrossSlowlyGoOnTheirWayWhereTheirTracksSwapped) {
    // Two look-alikes swimming side by side cross over 20 frames and go on; the linked tracks
    // swap bodies while they touch.
    std::mt19937 rng(6);
    std::vector<IdentityRow> rows;
    for (long long f = 0; f < 80; ++f)
        for (int i = 0; i < 2; ++i) {
            const double across = (i ? -0.5 : 0.5) * double(f - 40);
            rows.push_back(Crowd::row(f, f < 40 ? i : 1 - i, 100 + across, 50 + 3.0 * double(f), 80, 60, false, rng));
        }
    auto [fragments, cost] = joinsFrom(rows);
    ASSERT_EQ(fragments.size(), 4u);
    const int own = fragmentOf(fragments, 1, 41), swapped = fragmentOf(fragments, 0, 41);
    ASSERT_TRUE(cost.contains(own));
    EXPECT_LT(cost[own], cost.contains(swapped) ? cost[swapped] : 1e9);
}

TEST(Identity, NoAnimalPassesBetweenTracksThatNeverMet) {
    // Tracks 0 and 1 walk side by side 50 px apart, each with a companion 25 px off (tracks 2
    // and 3) that touches it in frames 10-29 and goes unseen on frame 20: the contacts' first
    // halves are told apart throughout, their second halves are not. An animal may go on from
    // track 0's first fragment (to frame 20) on its own track or its companion's, not across 50
    // px on track 1 (which never went unseen).
    std::mt19937 rng(7);
    std::vector<IdentityRow> rows;
    for (long long f = 0; f < 60; ++f)
        for (long long t = 0; t < 2; ++t) {
            const double x = 100 + double(f), y = 100 + 50 * double(t), off = f >= 10 && f < 30 ? 8 : 25;
            rows.push_back(Crowd::row(f, t, x, y, 300, 60, false, rng));
            if (f != 20) rows.push_back(Crowd::row(f, t + 2, x, y + off, 300, 60, false, rng));
        }
    auto [fragments, cost] = joinsFrom(rows);
    ASSERT_EQ(fragments.size(), 8u);  // two a track: to frame 20 (19 for the companions), from 30
    EXPECT_TRUE(cost.contains(fragmentOf(fragments, 0, 30)) && cost.contains(fragmentOf(fragments, 2, 30)));
    EXPECT_FALSE(cost.contains(fragmentOf(fragments, 1, 30)));
}

TEST(Identity, AnAnimalDartingThroughAContactGoesOnWhereItsMotionTookIt) {
    // Tracks 0 and 1 swim head-on at 5 px a frame, dart at 18 px (beyond the linker's step of
    // 15 and the usual fast one) from frame 25 and pass 6 px apart on frame 38; ten others
    // crawl at 1 px. The dart is one fragment, and the animal goes on where it was heading,
    // not onto the other's way a few pixels off.
    std::mt19937 rng(9);
    std::vector<IdentityRow> rows;
    auto way = [](long long f) { return 5.0 * double(f) + 13.0 * double(std::clamp(f - 25, 0LL, 20LL)); };
    const double meet = 2 * way(38);
    for (long long f = 0; f < 80; ++f) {
        rows.push_back(Crowd::row(f, 0, 100 + way(f), 100, 300, 60, f == 38, rng));
        rows.push_back(Crowd::row(f, 1, 100 + meet - way(f), 106, 300, 60, f == 38, rng));
        for (long long t = 2; t < 12; ++t)
            rows.push_back(Crowd::row(f, t, 100 + double(f), 100 + 40 * double(t), 300, 60, false, rng));
    }
    auto [fragments, cost] = joinsFrom(rows);
    const int own = fragmentOf(fragments, 0, 39), swapped = fragmentOf(fragments, 1, 39);
    EXPECT_EQ(fragments[size_t(fragmentOf(fragments, 0, 0))].last, 37);
    ASSERT_TRUE(cost.contains(own));
    EXPECT_LT(cost[own] + 2, cost.contains(swapped) ? cost[swapped] : 1e9);
}

TEST(Identity, AnAnimalAtRestThatADartingOneTouchedStaysWhereItRested) {
    // Larvae rest and now and then dart 10 px a frame for three frames. Track 0 rests at x 200
    // throughout; track 1 rests 18 px before it, darts onto it on frame 30 (one blob) and on
    // 18 px past it by frame 32, where the linker has lost it and track 2 takes it up. Parting
    // the dart between both ways would be likelier than one animal leaping 36 px, were leaps
    // not a share of the steps of their own.
    std::mt19937 rng(11);
    std::vector<IdentityRow> rows;
    for (long long f = 0; f < 70; ++f) {
        const double darter = f < 30 ? 182 : f == 31 ? 203 : 218;
        rows.push_back(Crowd::row(f, 0, f == 30 ? 199 : 200, 100, 300, 60, f == 31, rng));
        if (f != 30) rows.push_back(Crowd::row(f, f < 30 ? 1 : 2, darter, 100, 300, 60, f == 31, rng));
        for (long long t = 3, phase = f + 21; t < 13; ++t, phase += 7)  // a dart of 3 frames in every 23
            rows.push_back(Crowd::row(f, t, 100 + 30 * double(phase / 23) + 10 * double(std::max(0LL, phase % 23 - 19)),
                                      100 + 40 * double(t), 300, 60, false, rng));
    }
    auto [fragments, fromRest] = joinsFrom(rows, 0);
    auto fromDart = joinsFrom(rows, 1).second;
    const int rest = fragmentOf(fragments, 0, 31), dart = fragmentOf(fragments, 2, 31);
    auto join = [](std::map<int, double>& cost, int to) { return cost.contains(to) ? cost[to] : 1e9; };
    EXPECT_LT(join(fromRest, rest) + join(fromDart, dart), join(fromRest, dart) + join(fromDart, rest) - 2);
}
