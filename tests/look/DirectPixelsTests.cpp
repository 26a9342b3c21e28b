#include "look/DirectPixels.h"
#include "look/PictureCache.h"

#include "support/PixelDifference.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
// Premultiplied pixels of every kind a card's edge has: runs of empty, of opaque and of
// see-through pixels, and single ones between them.
juce::Image patterned (int w, int h, juce::uint32 seed, juce::Image::PixelFormat format = juce::Image::ARGB)
{
    juce::Image image (format, w, h, false);
    juce::Random random ((juce::int64) seed);

    for (int y = 0; y < h; ++y)
    {
        for (int x = 0; x < w; ++x)
        {
            const auto kind = ((x / 5) + y + (int) seed) % 4;
            const auto alpha = kind == 0 ? 0 : kind == 1 ? 255 : random.nextInt (256);
            const auto colour = juce::Colour ((juce::uint8) random.nextInt (256), (juce::uint8) random.nextInt (256),
                                              (juce::uint8) random.nextInt (256), (juce::uint8) alpha);
            image.setPixelAt (x, y, colour);
        }
    }

    return image;
}

bool sameBytes (const juce::Image& a, const juce::Image& b)
{
    const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly), db (b, juce::Image::BitmapData::readOnly);

    for (int y = 0; y < da.height; ++y)
        if (std::memcmp (da.getLinePointer (y), db.getLinePointer (y), (size_t) (da.width * da.pixelStride)) != 0)
            return false;

    return true;
}

struct Case
{
    const char* name;
    std::function<void (juce::Graphics&)> setUp; // the context's state before the calls
    bool direct;                                 // whether the calls may write the pixels themselves
    juce::Image::PixelFormat format = juce::Image::ARGB;
};
} // namespace

TEST (DirectPixels, paintsExactlyWhatTheGraphicsCallsPaint)
{
    // Every case paints the same opaque rectangles and see-through images, some partly or wholly
    // outside the clip and the image, once through DirectPixels and once through the Graphics
    // calls they stand for, over the same see-through background: the bytes must be equal.
    const Case cases[] = {
        {"plain", [] (juce::Graphics&) {}, true},
        {"moved origin", [] (juce::Graphics& g) { g.setOrigin ({7, -3}); }, true},
        {"clip of several rectangles",
         [] (juce::Graphics& g)
         {
             juce::RectangleList<int> list;
             list.add ({3, 2, 40, 30});
             list.add ({50, 20, 31, 45});
             list.add ({10, 70, 90, 9});
             g.reduceClipRegion (list);
             g.excludeClipRegion ({20, 10, 6, 6});
         },
         true},
        {"scale 2 undone", [] (juce::Graphics& g)
         {
             g.addTransform (juce::AffineTransform::scale (2.0f).translated (5.0f, 1.0f));
             g.reduceClipRegion (3, 4, 40, 41);
             g.addTransform (juce::AffineTransform::scale (0.5f));
         },
         true},
        {"scale 1.5 undone", [] (juce::Graphics& g)
         {
             g.addTransform (juce::AffineTransform::scale (1.5f));
             g.addTransform (juce::AffineTransform::scale (1.0f / 1.5f));
         },
         true},
        {"half-pixel move", [] (juce::Graphics& g) { g.addTransform (juce::AffineTransform::translation (0.5f, 0.25f)); }, true},
        {"see-through opacity", [] (juce::Graphics& g) { g.setOpacity (0.5f); }, true},
        {"rotated", [] (juce::Graphics& g) { g.addTransform (juce::AffineTransform::rotation (0.3f, 50.0f, 50.0f)); }, false},
        {"path clip", [] (juce::Graphics& g)
         {
             juce::Path p;
             p.addEllipse (5.0f, 5.0f, 80.0f, 70.0f);
             g.reduceClipRegion (p);
         },
         false},
        {"24-bit image", [] (juce::Graphics&) {}, false, juce::Image::RGB},
    };

    const auto sprite = patterned (37, 23, 3);
    const auto tiny = patterned (3, 2, 9);
    // A ring's picture: empty inside, and empty rows, so that its runs leave gaps out.
    auto holed = patterned (60, 41, 5);
    holed.clear ({8, 6, 44, 30});
    holed.clear ({0, 38, 60, 2});
    const auto holedRuns = DirectPixels::Runs::of (holed);

    auto paint = [&] (juce::Graphics& g, bool throughDirect, bool& wasDirect)
    {
        DirectPixels direct (g);
        wasDirect = direct.isDirect();

        auto fill = [&] (juce::Rectangle<int> r, juce::Colour c)
        {
            if (throughDirect)
                return direct.fillRect (r, c);

            g.setColour (c);
            g.fillRect (r);
        };

        auto image = [&] (const juce::Image& im, int x, int y)
        {
            if (throughDirect)
                return direct.drawImageAt (im, x, y);

            g.drawImageAt (im, x, y);
        };

        image (sprite, 4, 5); // at the opacity the case left
        fill ({2, 3, 61, 17}, juce::Colour (0xff3a6e91));
        fill ({-10, 40, 200, 3}, juce::Colour (0xff102030));
        fill ({30, 30, 1, 50}, juce::Colour (0x80ff0000)); // not opaque: the plain call
        image (sprite, 70, 60);   // partly outside
        image (sprite, -20, -10); // partly outside on the other side
        image (tiny, 31, 44);
        image (sprite, 300, 300); // wholly outside
        fill ({5, 60, 70, 21}, juce::Colour (0xffe0e0e0));
        image (sprite, 40, 62);

        for (auto at : {juce::Point<int> (20, 30), juce::Point<int> (-7, 61)})
        {
            if (throughDirect)
                direct.drawImageTransformed (holed, juce::AffineTransform::translation (at.toFloat()), &holedRuns);
            else
                g.drawImageAt (holed, at.x, at.y);
        }

        // A placement that is not a whole-pixel move falls back to the plain call.
        if (throughDirect)
            direct.drawImageTransformed (sprite, juce::AffineTransform::scale (1.3f).translated (10.0f, 12.0f));
        else
            g.drawImageTransformed (sprite, juce::AffineTransform::scale (1.3f).translated (10.0f, 12.0f));
    };

    for (const auto wide : {true, false})
    for (const auto& c : cases)
    {
        DirectPixels::allowWideInstructions (wide);
        const auto background = patterned (97, 88, 1, c.format);
        auto expected = background.createCopy();
        auto actual = background.createCopy();
        bool plainWasDirect = false, wasDirect = false;

        {
            juce::Graphics g (expected);
            c.setUp (g);
            paint (g, false, plainWasDirect);
        }
        {
            juce::Graphics g (actual);
            c.setUp (g);
            paint (g, true, wasDirect);
        }

        EXPECT_EQ (wasDirect, c.direct) << c.name;
        EXPECT_TRUE (sameBytes (actual, expected)) << c.name << (wide ? ", 8 pixels at a time" : ", 4 pixels at a time");
    }

    DirectPixels::allowWideInstructions (true);
}

TEST (PictureCache, overAnOpaqueBackgroundTheKeptImageIsWithinOneLevelOfTheDirectDrawing)
{
    // The tile's ring is kept as a picture and blended over the card: a stroked circle at a
    // fractional place, drawn directly and from the kept image over the same opaque surface.
    juce::Path circle;
    circle.addCentredArc (40.3f, 38.7f, 30.0f, 30.0f, 0.0f, 0.0f, juce::MathConstants<float>::twoPi, true);

    for (auto scale : {1.0f, 2.0f})
    {
        juce::Path ring;
        juce::PathStrokeType (5.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded).createStrokedPath (ring, circle, {}, scale);
        auto draw = [&] (juce::Graphics& g)
        {
            g.setColour (juce::Colour (0xff2a303c));
            g.fillPath (ring);
        };

        const auto size = (int) (80 * scale);
        juce::Image direct (juce::Image::ARGB, size, size, false), kept (juce::Image::ARGB, size, size, false);
        direct.clear (direct.getBounds(), juce::Colour (0xff1d2331));
        kept.clear (kept.getBounds(), juce::Colour (0xff1d2331));

        {
            juce::Graphics g (direct);
            g.addTransform (juce::AffineTransform::scale (scale));
            draw (g);
        }
        {
            juce::Graphics g (kept);
            g.addTransform (juce::AffineTransform::scale (scale));
            PictureCache picture;
            picture.paint (g, ring.getBounds().expanded (1.0f), 0, draw);
        }

        EXPECT_LE (tambo::test::largestPixelDifference (kept, direct).value, 1) << "at scale " << scale;
    }
}
