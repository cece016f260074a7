// The crowd tracker: its kernels against plain code, splitting, identities through a
// crossing, thousands of objects, both polarities, refused settings and the assignment.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numeric>
#include <random>
#include <set>
#include <tuple>

#include "crowd/crowd_assign.h"
#include "crowd/crowd_background.h"
#include "crowd/crowd_near.h"
#include "crowd/crowd_runs.h"
#include "crowd/ip_crowd.h"
#include "crowd_scene.h"
#include "crowd_support.h"
#include "image/dib_access.h"
#include "lab_scene.h"
#include "ops/do_contrast.h"
#include "ops/reference.h"

namespace {

struct disc {
    double x, y, r;
    int value = 40;
};

// A textured floor at 170..199 with discs drawn over it, their rims partly covered.
dib_base frame(int w, int h, const std::vector<disc>& discs) {
    dib_base f(dib_fmt(w, h, 1, 0, false), 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) f.row(y)[x] = uint8_t(170 + (x * 7 + y * 13) % 30);
    for (const disc& d : discs)
        for (int y = std::max(0, int(d.y - d.r - 2)); y < std::min(h, int(d.y + d.r + 2)); ++y)
            for (int x = std::max(0, int(d.x - d.r - 2)); x < std::min(w, int(d.x + d.r + 2)); ++x) {
                const double cover = std::clamp(d.r + 0.5 - std::hypot(x - d.x, y - d.y), 0.0, 1.0);
                f.row(y)[x] = uint8_t(std::lround(f.row(y)[x] * (1 - cover) + d.value * cover));
            }
    return f;
}

using crowd_test::blocks, crowd_test::crowd, crowd_test::found;

// Runs `p` on the frames of discs(i), i from `first` to `last`: each frame must give exactly the
// discs' objects, each within `within` px of its disc. The identity of each disc's object, by frame.
std::vector<std::vector<int32_t>> follow(ip_crowd& p, int w, int h, int first, int last,
                                         const std::function<std::vector<disc>(int)>& discs, double within) {
    std::vector<std::vector<int32_t>> ids;
    for (int i = first; i <= last; ++i) {
        const std::vector<disc> shown = discs(i);
        const auto objects = found(p, frame(w, h, shown));
        EXPECT_EQ(objects.size(), shown.size()) << "frame " << i;
        ids.emplace_back();
        for (const disc& d : shown) {
            auto away = [&](const ip_objectDetails& o) { return std::hypot(o.x - d.x, o.y - d.y); };
            const auto o = std::ranges::min_element(objects, {}, away);
            EXPECT_LT(o == objects.end() ? 1e300 : away(*o), within) << "frame " << i << ", r " << d.r;
            ids.back().push_back(o == objects.end() ? -1 : o->index);
        }
    }
    return ids;
}

TEST(CrowdKernels, MatchThePlainCodeInEveryMode) {
    std::vector<int> widths{64, 65, 127, 128, 129, 200};
    for (int w = 1; w <= 40; ++w) widths.push_back(w);
    std::mt19937 random(7);
    ref::eachMode([&] {
        for (int sz = 1; sz <= 4; ++sz)
            for (int w : widths)
                for (int h : {1, 3}) {
                    SCOPED_TRACE(testing::Message() << sz << " bytes " << w << "x" << h);
                    const dib_base in = blocks(w, h, sz, random), background = blocks(w, h, 1, random);
                    dib_base weight(dib_fmt(w, h, 1, 0, true), 0), grey = weight;
                    const int polarity = int(random() % 3), cut = int(random() % 60) - 5, level = int(random() % 256);
                    const bool flat = random() % 2;
                    do_contrast(in, flat ? nullptr : &background, level, contrast_polarity(polarity), cut, weight,
                                &grey);
                    std::vector<crowd_run> runs, expected;
                    std::vector<int32_t> rowStart;
                    crowd_findRuns(weight, runs, rowStart);
                    for (int y = 0; y < h; ++y) {
                        dib_access_dispatch1(in, [&](auto tag) {
                            const auto* p = dib_access<typename decltype(tag)::type>(in).row(y);
                            for (int x = 0; x < w; ++x) {
                                const int g = uint8_t(::grey(p[x])), b = flat ? level : background.row(y)[x];
                                const int d = polarity == 2 ? std::abs(g - b) : std::max(polarity ? g - b : b - g, 0);
                                ASSERT_EQ(grey.row(y)[x], g) << x;
                                ASSERT_EQ(weight.row(y)[x], d > cut ? d : 0) << x << "," << y;
                            }
                        });
                        for (int x = 0; x < w; ++x) {
                            if (weight.row(y)[x] && (x == 0 || !weight.row(y)[x - 1])) expected.push_back({y, x, x});
                            if (weight.row(y)[x]) expected.back().x1 = x + 1;
                        }
                    }
                    ASSERT_EQ(runs.size(), expected.size());
                    for (size_t i = 0; i < runs.size(); ++i)
                        ASSERT_TRUE(runs[i].y == expected[i].y && runs[i].x0 == expected[i].x0 &&
                                    runs[i].x1 == expected[i].x1);

                    // The background's median and its following of the frame.
                    std::vector<dib_base> samples;
                    for (int k = 0; k < 1 + w % 9; ++k) samples.push_back(blocks(w, h, 1, random));
                    std::vector<const dib_base*> pointers;
                    for (const auto& s : samples) pointers.push_back(&s);
                    dib_base median(dib_fmt(w, h, 1, 0, true), 0), followed = background;
                    crowd_median(pointers, median);
                    crowd_follow(grey, weight, polarity, cut, followed);
                    for (int y = 0; y < h; ++y)
                        for (int x = 0; x < w; ++x) {
                            std::vector<int> v;
                            for (const auto& s : samples) v.push_back(s.row(y)[x]);
                            std::sort(v.begin(), v.end());
                            ASSERT_EQ(median.row(y)[x], v[(v.size() - 1) / 2]);
                            const int g = grey.row(y)[x], b = background.row(y)[x], jump = std::clamp(cut, 0, 255);
                            const bool wrong = (polarity == 0 && g > b + jump) || (polarity == 1 && g + jump < b);
                            const int want = weight.row(y)[x] ? b : wrong ? g : b + (g > b) - (g < b);
                            ASSERT_EQ(followed.row(y)[x], want) << x << "," << y;
                        }
                }
    });
}

// The whole procedure, vectors or not, gives the same objects and the same picture.
TEST(CrowdKernels, ProcedureAlikeInEveryMode) {
    std::vector<std::vector<uint8_t>> results;
    ref::eachMode([&] {
        crowd_scene::scene scene(crowd_scene::settings{});
        const dib_fmt format(640, 480, 3, 0, false);
        dib_base f(format, 0);
        auto p = crowd(format, {{"samples", 5}, {"sampleEvery", 2}});
        std::vector<uint8_t> all;
        for (int i = 0; i < 16; ++i, scene.next()) {
            scene.bgr(f.bits, f.szRow);
            for (const auto& o : found(*p, f)) all.insert(all.end(), (const uint8_t*)&o, (const uint8_t*)(&o + 1));
        }
        all.insert(all.end(), p->dstDib()->bits, p->dstDib()->bits + p->dstDib()->byteSize());
        results.push_back(all);
    });
    for (const auto& r : results) EXPECT_TRUE(r == results[0]);
}

// Two discs pressed together, their centres 17 px apart for radii 10 and 11: one blob,
// two objects, each within 2 px of its disc. Split from the tracks that saw them apart,
// or from the count of animals when they touch from the first frame on.
TEST(Crowd, TouchingPairSplitNearTheirCentres) {
    const dib_fmt format(120, 80, 1, 0, false);
    for (int animals : {0, 2}) {
        SCOPED_TRACE(testing::Message() << "animals " << animals);
        follow(*crowd(format, {{"animals", animals}}), 120, 80, animals ? 8 : 0, 8, [](int i) {
            return std::vector<disc>{{30.0 + 2.7 * i, 40, 10}, {90.0 - 2.7 * i, 43, 11}};
        }, 2.0);
    }
}

// A small and a large disc meet and press into each other: each part is cut where its own
// disc lies, the size its track knows, not where a cut between equals would fall.
TEST(Crowd, TouchingPairOfTwoSizesSplitByTheirOwnBodies) {
    const dib_fmt format(140, 80, 1, 0, false);
    follow(*crowd(format), 140, 80, 0, 12, [](int i) {
        const double gap = std::max(14.0, 40.0 - 3 * i);  // 18 apart touch; 14 press the small one half in
        return std::vector<disc>{{50, 40, 6}, {50 + gap, 41, 12}};
    }, 1.0);
}

// Round animals of two sizes, apart, their count not given: twelve discs of radius 4 and four
// of radius 8 (four times the area; the median blob is a small one). Two round animals in one
// round blob lie so far over each other that their area is under one and a half of one: a
// large disc is one animal, not the four small ones its area would hold (before: each was cut
// in four, 28 objects for 16).
TEST(Crowd, RoundAnimalsOfTwoSizesEachOneObject) {
    const dib_fmt format(260, 140, 1, 0, false);
    auto discs = [](int i) {
        std::vector<disc> d;
        for (int k = 0; k < 16; ++k)
            d.push_back(
                {30.0 + 60 * (k % 4) + 0.7 * i, 25.0 + 30 * (k / 4) + 0.3 * (k % 3) * i, k % 4 == 3 ? 8.0 : 4.0});
        return d;
    };
    follow(*crowd(format), 260, 140, 0, 30, discs, 1.5);
}

// A disc that goes missing is found again under its identity for `memory` frames, and not
// after.
TEST(Crowd, LostTrackKeptForItsMemory) {
    const dib_fmt format(200, 80, 1, 0, false);
    auto p = crowd(format, {{"memory", 6}, {"background", 1}, {"threshold", 185}});
    int32_t ids[2] = {-1, -1};
    for (int i = 0; i < 20; ++i) {
        // The first disc is away in frames 4 to 9 (6 frames), the second in frames 4 to 10 (7).
        std::vector<disc> shown;
        if (i < 4 || i > 9) shown.push_back({50, 40, 8});
        if (i < 4 || i > 10) shown.push_back({150, 40, 8});
        for (const auto& o : found(*p, frame(200, 80, shown))) {
            const int k = o.x < 100 ? 0 : 1;
            if (i < 4) ids[k] = o.index;
            EXPECT_TRUE(i < 4 || (o.index == ids[k]) == (k == 0)) << "disc " << k << ", frame " << i;
        }
    }
}

// Two discs cross, pressed into one blob for several frames: each keeps its identity.
TEST(Crowd, CrossingKeepsBothIdentities) {
    const dib_fmt format(160, 100, 1, 0, false);
    const auto ids = follow(*crowd(format), 160, 100, 0, 60, [](int i) {
        return std::vector<disc>{{20.0 + 2 * i, 42, 10}, {140.0 - 2 * i, 58, 10}};
    }, 2.0);
    for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i], ids[0]) << "frame " << i;
    EXPECT_NE(ids[0][0], ids[0][1]);
}

// Three discs in file, 4 px apart, speeding up to 14 px a frame: each is soon nearer to
// where the one ahead was than to where it was itself, so only the motion keeps them apart.
TEST(Crowd, FastFileKeptApartByMotion) {
    const dib_fmt format(420, 100, 1, 0, false);
    std::vector<double> x = {70};  // the first disc's place, frame by frame
    for (int speed = 0; x.size() <= 24; speed = std::min(14, speed + 1)) x.push_back(x.back() + speed);
    const auto ids = follow(*crowd(format), 420, 100, 0, 24, [&](int i) {
        return std::vector<disc>{{x[size_t(i)], 50, 10}, {x[size_t(i)] - 24, 50, 10}, {x[size_t(i)] - 48, 50, 10}};
    }, 12.0);  // the nearest object within half the spacing: whichever it is, it must be the disc's own
    for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i], ids[0]) << "frame " << i;
}

// Two thousand discs, round: no midline, the width of a disc. With the farthest jump allowed
// each track still takes its own disc when all move by 3 px.
TEST(Crowd, TwoThousandObjectsInOneFrame) {
    std::vector<disc> grid;
    for (int row = 0; row < 40; ++row)
        for (int col = 0; col < 50; ++col) grid.push_back({10.3 + 14 * col, 10.6 + 14 * row, 4});
    const dib_base f = frame(710, 570, grid);
    auto p = crowd(f.format(), {{"maxJump", 1e5}});
    const auto objects = found(*p, f);
    ASSERT_EQ(objects.size(), 2000u);
    std::set<int32_t> ids;
    for (const auto& o : objects) {
        ids.insert(o.index);
        const double col = std::round((o.x - 10.3) / 14), row = std::round((o.y - 10.6) / 14);
        EXPECT_LT(std::hypot(o.x - 10.3 - 14 * col, o.y - 10.6 - 14 * row), 0.3);
        EXPECT_NEAR(o.area, 51, 13);  // between the pixels wholly inside (38) and all it touches (64)
        EXPECT_NEAR(o.elongation, 1, 0.1);
        EXPECT_EQ(o.posture & ip_postureMidline, 0);
        EXPECT_NEAR(o.width, 8, 0.8);
        EXPECT_EQ(o.length, 0);
    }
    EXPECT_EQ(ids.size(), 2000u);
    for (disc& d : grid) d.x += 3;
    for (const auto& o : found(*p, frame(710, 570, grid))) {
        const double col = std::round((o.x - 13.3) / 14), row = std::round((o.y - 10.6) / 14);
        EXPECT_EQ(o.index, objects[size_t(row * 50 + col)].index);
    }
}

// Dark and light discs in one frame: each polarity finds its own, "both" finds all; light
// discs alone are found against a learned background as well.
TEST(Crowd, LightObjects) {
    std::vector<disc> mixed = {{20, 20, 6}, {60, 20, 6}, {100, 20, 6}, {40, 50, 6, 250}, {80, 50, 6, 250}};
    const dib_base f = frame(120, 70, mixed);
    for (int polarity : {0, 1, 2}) {
        auto p = crowd(f.format(), {{"polarity", polarity}, {"background", 1}, {"threshold", 185}, {"contrast", 30}});
        EXPECT_EQ(found(*p, f).size(), polarity == 0 ? 3u : polarity == 1 ? 2u : 5u) << polarity;
    }
    mixed.erase(mixed.begin(), mixed.begin() + 3);
    auto p = crowd(f.format(), {{"polarity", 1}, {"samples", 5}, {"sampleEvery", 1}});
    for (int i = 0; i < 12; ++i) {
        for (disc& d : mixed) d.x += i % 2 ? 2 : -1;
        const auto objects = found(*p, frame(120, 70, mixed));
        ASSERT_EQ(objects.size(), 2u) << "frame " << i;
        EXPECT_GT(objects[0].intensity, 200);
    }
    EXPECT_NE(p->background(), nullptr);
}

TEST(Crowd, RefusedSettingsChangeNothing) {
    auto p = crowd(dib_fmt(64, 48, 3, 0, false), {{"maxArea", 400}});
    std::string why;
    const std::pair<const char*, double> refused[] = {{"polarity", 3}, {"minArea", 0},   {"maxJump", -1},
                                                      {"split", 2},    {"minArea", 500}, {"animals", 2.5}};
    for (auto [name, value] : refused) {
        const double before = p->paramValue(ip_findParam(*p, name));
        EXPECT_FALSE(ip_setParam(*p, name, value, why)) << name;
        EXPECT_NE(why.find(name), std::string::npos) << why;
        EXPECT_EQ(p->paramValue(ip_findParam(*p, name)), before);
    }
    // The dialogue reads in prompt order; a refused value is skipped, one that does not read ends the line.
    doubles::Console console({"2 5 1 100 30 20 300 999 4", "7.5 x"});
    p->config(&console);
    EXPECT_EQ(std::make_tuple(p->settings().polarity, p->settings().animals, p->settings().maxArea),
              std::make_tuple(2, 5, 300));
    EXPECT_EQ(std::make_tuple(p->settings().samples, p->settings().sampleEvery, p->settings().maxJump),
              std::make_tuple(9, 4, 7.5));
    EXPECT_NE(console.written.find("samples must lie in 1 to 31, got 999"), std::string::npos);
}

// Two tracks of animals alike but for size, a small and a large one (150 and 380 px), pass
// each other 10 px apart; in one frame they are seen almost level, so close that where they
// are barely tells which is which (0.2 px the other way): their sizes do. The large one,
// away for a frame and found again 40 px off on a part cut out of a blob, learns its looks
// afresh but still saw its animal alone: it is no piece of a larger animal.
TEST(CrowdTracker, SizeTellsAnimalsApartAndFoundAgainStillSawItsAnimalAlone) {
    crowd_tracker tracker;
    const crowd_trackRules rules{.animals = 2};
    std::vector<crowd_sighting> seen(2);
    std::vector<int32_t> identity, first;
    for (int i = 0; i <= 12; ++i) {
        const double pass = i < 12 ? 5.0 : 0.1;  // each lane's offset from the middle
        for (int k = 0; k < 2; ++k) {
            crowd_object& o = seen[size_t(k)].object;
            o.x = 20 + 2.0 * i, o.y = 50 + (k ? pass : -pass) * (i < 12 ? 1 : -1);
            o.area = k ? 380 : 150, o.intensity = 40, o.elongation = 1;
        }
        tracker.predict();
        tracker.update(seen, rules, identity);
        if (i == 0) first = identity;
    }
    EXPECT_EQ(identity, first);
    seen.resize(1);
    tracker.predict(), tracker.update(seen, rules, identity);
    seen.push_back({}), seen[1].object.x = 100, seen[1].object.y = 50, seen[1].object.area = 380, seen[1].whole = false;
    tracker.predict(), tracker.update(seen, rules, identity);
    EXPECT_TRUE(!tracker.find(identity[1])->sized && tracker.find(identity[1])->seenAlone);
}

// Each frame's objects, dark animals found on the first `frames` frames of the lab scene `s`,
// seen through a view of its `view` leftmost columns (0: all).
std::vector<std::vector<ip_objectDetails>> foundOnLab(const crowd_scene::lab_settings& s, int frames, int view = 0) {
    crowd_scene::lab_scene scene(s);
    dib_base whole(dib_fmt(s.width, s.height, 1, 0, false), 0),
        f(dib_fmt(view ? view : s.width, s.height, 1, 0, false), 0);
    auto p = crowd(f, {{"polarity", 0}});
    std::vector<std::vector<ip_objectDetails>> all;
    for (; int(all.size()) < frames; scene.next()) {
        scene.grey(whole.row(0), whole.row(1) - whole.row(0));
        for (int32_t y = 0; y < f.absHeight(); ++y) std::copy_n(whole.row(y), f.width, f.row(y));
        all.push_back(found(*p, f));
    }
    return all;
}

// Fish swimming out of the view and back in (the camera sees two thirds of the arena), their
// count not given: one half in view is cut short by the frame's edge, so that its shape tells
// nothing of how many it holds, and it is reported once, never as two objects on one spot
// (before: 17 times in 150 frames).
TEST(Crowd, AnimalHalfInViewIsOne) {
    crowd_scene::lab_settings s = crowd_scene::preset(crowd_scene::kind::fish);
    s.seed = 5;
    const int view = 420;
    int twice = 0;
    for (const auto& objects : foundOnLab(s, 150, view))
        for (size_t a = 0; a < objects.size(); ++a)
            for (size_t b = a + 1; b < objects.size(); ++b)
                twice += objects[a].x > view - s.length &&
                         std::hypot(objects[a].x - objects[b].x, objects[a].y - objects[b].y) < 3;
    EXPECT_EQ(twice, 0);
}

// A camera that shakes (up to 2.5 px either way: a sway, a tremor and jolts): each frame is
// read back at the background's place, so that the wall and the floor's stains are no objects,
// and its objects are reported where it shows them. Once the background is learned, nearly
// every object lies on a fish (before: a third of them off every fish, on the wall; knocked
// aside once, nearly a third).
TEST(Crowd, ShakingCameraLeavesTheWallNoObject) {
    for (bool knocked : {false, true}) {
        crowd_scene::lab_settings s = crowd_scene::preset(crowd_scene::kind::fish);
        s.seed = 7;
        // A camera that shakes, or one knocked aside once the background is learned.
        if (knocked)
            s.timeline.knockFrame = 80, s.timeline.knock = {3, -2};
        else
            s.shake = 2.5;
        crowd_scene::lab_scene scene(s);
        int reported = 0, off = 0;
        for (const auto& objects : foundOnLab(s, 150)) {
            for (const ip_objectDetails& o : objects) {
                double nearest = 1e9;
                for (const crowd_scene::animal_truth& t : scene.truth())
                    nearest = std::min(nearest, std::hypot(o.x - t.centre.x, o.y - t.centre.y));
                reported += scene.frame() >= 90, off += scene.frame() >= 90 && nearest > 4;
            }
            scene.next();
        }
        EXPECT_LE(off, reported / 50) << (knocked ? "knocked" : "shaking");
    }
}

// Fish of two sizes, a third of them twice as long (four times the area), their count not
// given: a large fish first seen beside others, before the sizes are known, is cut into
// pieces of the typical fish, and the pieces' tracks, never seen alone, are no reason to cut
// it up again once its shape says it is one fish. Once the first 50 frames have taught the
// sizes, the frames report about as many objects in the arena as there are fish (before:
// twice as many).
TEST(Crowd, LargeAnimalNotHeldInPiecesByItsTracks) {
    crowd_scene::lab_settings s = crowd_scene::preset(crowd_scene::kind::fish);
    s.animals = 14, s.seed = 33, s.length = 40, s.bigShare = 0.3, s.bigRatio = 2.0;
    const crowd_scene::circle arena = crowd_scene::lab_scene(s).drawn();
    const auto frames = foundOnLab(s, 150);
    int found50On = 0;
    for (size_t i = 50; i < frames.size(); ++i)
        for (const ip_objectDetails& o : frames[i]) found50On += std::hypot(o.x - arena.x, o.y - arena.y) < arena.r;
    EXPECT_LE(found50On, 100 * 1.4 * s.animals);
}

// Fish, their count not given: against the floor guessed from the first frames, one animal's
// area is not known yet and a fish may be cut into pieces whose tracks would follow it as copies.
// Once the floor comes from the samples' median (the 21st frame), none outlives it: no frame of
// the last 100 reports more objects than fish (before: 7 too many).
TEST(Crowd, WithoutTheCountNoCopiesOutliveTheGuessedFloor) {
    crowd_scene::lab_settings s = crowd_scene::preset(crowd_scene::kind::fish);
    s.seed = 2;
    const auto frames = foundOnLab(s, 200);
    for (size_t i = 100; i < frames.size(); ++i) EXPECT_LE(int(frames[i].size()), s.animals) << "frame " << i;
}

// Two animals alone: one track knows a piece of its animal (40 px, as one may be cut out against
// a floor still guessed), the other its whole animal (300 px). Seen whole (300 px) the first
// is taken for several merged and learns nothing; once the sizes below half an animal are
// forgotten, its next sighting tells it, and a pair merged on the other (600 px) still does not.
TEST(CrowdTracker, SizesBelowAnAnimalForgottenAreLearnedAgainOthersKept) {
    crowd_tracker tracker;
    std::vector<crowd_sighting> seen(2);
    std::vector<int32_t> id;
    auto see = [&](double pieceArea, double otherArea) {
        seen[0].object = {20, 20, pieceArea, 40, 0, 3, 0}, seen[1].object = {80, 20, otherArea, 40, 0, 3, 0};
        tracker.predict(), tracker.update(seen, crowd_trackRules{}, id);
        return std::make_pair(tracker.find(id[0])->area, tracker.find(id[1])->area);
    };
    see(40, 300);
    EXPECT_EQ(see(300, 300), std::make_pair(40.0, 300.0));
    tracker.forgetSizes(150);
    EXPECT_EQ(see(300, 600), std::make_pair(300.0, 300.0));
}

// The nearest points against a search of all of them, for places on and off the points'
// grid, points in clusters, on a line and alone.
TEST(CrowdNear, NearestOfAllPoints) {
    std::mt19937 random(5);
    for (int trial = 0; trial < 200; ++trial) {
        std::vector<crowd_point> points(random() % 60);
        const int layout = trial % 3;
        for (auto& p : points)
            p = layout == 0   ? crowd_point{double(random() % 500), double(random() % 300)}
                : layout == 1 ? crowd_point{double(random() % 20 + 200 * (random() % 2)), double(random() % 20)}
                              : crowd_point{double(random() % 1000), 7.0};
        crowd_near near;
        near.index(points);
        for (int q = 0; q < 10; ++q) {
            const double x = double(random() % 1400) - 200, y = double(random() % 800) - 200;
            const double reach = q % 3 == 0 ? 1e300 : double(random() % 200);
            const int most = 1 + int(random() % 8);
            std::vector<std::pair<double, int32_t>> all;
            for (size_t i = 0; i < points.size(); ++i) {
                const double dx = points[i].x - x, dy = points[i].y - y, d = dx * dx + dy * dy;
                if (d <= reach * reach) all.push_back({d, int32_t(i)});
            }
            std::sort(all.begin(), all.end());
            std::vector<int32_t> got;
            near.nearest(x, y, reach, most, got);
            ASSERT_EQ(got.size(), std::min<size_t>(size_t(most), all.size())) << trial;
            for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], all[i].second) << trial << " " << i;
        }
    }
}

// The assignment against every injective pairing, rows fewer or more than columns.
TEST(CrowdAssign, LeastTotalOfAllPairings) {
    std::mt19937 random(3);
    for (int trial = 0; trial < 300; ++trial) {
        const int rows = int(random() % 6), cols = int(random() % 6);
        std::vector<double> cost(size_t(rows * cols));
        for (double& c : cost) c = double(random() % 20) - 5;
        std::vector<int> pairing;
        crowd_assign(cost, rows, cols, pairing);
        double total = 0;
        std::set<int> used;
        for (int r = 0; r < rows; ++r)
            if (pairing[size_t(r)] >= 0)
                total += cost[size_t(r * cols + pairing[size_t(r)])], used.insert(pairing[size_t(r)]);
        EXPECT_EQ(int(used.size()), std::min(rows, cols));
        // Brute force over the orders of the longer side.
        const int n = std::max(rows, cols), m = std::min(rows, cols);
        std::vector<int> order(static_cast<size_t>(n));
        std::iota(order.begin(), order.end(), 0);
        double best = 1e300;
        do {
            double sum = 0;
            for (int i = 0; i < m; ++i)
                sum += rows <= cols ? cost[size_t(i * cols + order[size_t(i)])]
                                    : cost[size_t(order[size_t(i)] * cols + i)];
            best = std::min(best, sum);
        } while (std::next_permutation(order.begin(), order.end()));
        EXPECT_EQ(total, m ? best : 0) << rows << "x" << cols;
    }
}

}  // namespace
