/*
 * On Linux, asks JACK and ALSA directly about details the framework's device types leave out.
 * readJackGraph loads the JACK library at run time through a static JackLibrary built on first
 * use. It opens a client that never starts a server and reads each port's client, name, direction,
 * physical flag and audio type. alsaInputChannels rebuilds the framework's ALSA input list to map
 * a shown name back to its PCM id, then opens that device for capture to read its channel range.
 * On other platforms both return nothing.
 */
#include "engine/SoundSystemProbes.h"

#if JUCE_LINUX
 #include <alsa/asoundlib.h>
 #include <dlfcn.h>
 #include <jack/jack.h>

 #include <cstring>
#endif

namespace soundSystemProbes
{
#if JUCE_LINUX
namespace
{
    // The JACK library is loaded at run time, as the framework loads it (and, like it, kept
    // loaded): the program runs where none is installed, and a desktop server's JACK library
    // takes its place through the library path.
    struct JackLibrary
    {
        using ClientOpen = jack_client_t* (*) (const char*, jack_options_t, jack_status_t*, ...);
        using ClientClose = int (*) (jack_client_t*);
        using GetPorts = const char** (*) (jack_client_t*, const char*, const char*, unsigned long);
        using PortByName = jack_port_t* (*) (jack_client_t*, const char*);
        using PortFlags = int (*) (const jack_port_t*);
        using PortType = const char* (*) (const jack_port_t*);
        using FreeMemory = void (*) (void*);

        JackLibrary()
        {
            // The versioned library name is tried first, then the unversioned one; the handle is
            // never closed.
            handle = dlopen ("libjack.so.0", RTLD_LAZY);

            if (handle == nullptr)
                handle = dlopen ("libjack.so", RTLD_LAZY);

            // With no library found, every function pointer stays null and isUsable reports false.
            if (handle == nullptr)
                return;

            clientOpen = (ClientOpen) dlsym (handle, "jack_client_open");
            clientClose = (ClientClose) dlsym (handle, "jack_client_close");
            getPorts = (GetPorts) dlsym (handle, "jack_get_ports");
            portByName = (PortByName) dlsym (handle, "jack_port_by_name");
            portFlags = (PortFlags) dlsym (handle, "jack_port_flags");
            portType = (PortType) dlsym (handle, "jack_port_type");
            freeMemory = (FreeMemory) dlsym (handle, "jack_free");
        }

        bool isUsable() const
        {
            // All seven functions must resolve; a library missing any one of them is treated as
            // absent.
            return clientOpen != nullptr && clientClose != nullptr && getPorts != nullptr && portByName != nullptr
                && portFlags != nullptr && portType != nullptr && freeMemory != nullptr;
        }

        void* handle = nullptr;
        ClientOpen clientOpen = nullptr;
        ClientClose clientClose = nullptr;
        GetPorts getPorts = nullptr;
        PortByName portByName = nullptr;
        PortFlags portFlags = nullptr;
        PortType portType = nullptr;
        FreeMemory freeMemory = nullptr;
    };

    // The ids and names of the ALSA inputs exactly as the framework's "ALSA" type lists them
    // (the hints of the PCM devices, "default" first), so that a listed name leads to its id.
    void listAlsaInputs (juce::StringArray& ids, juce::StringArray& names)
    {
        void** hints = nullptr;

        if (snd_device_name_hint (-1, "pcm", &hints) == 0)
        {
            // snd_device_name_get_hint returns a malloc'd string, freed here once it is copied
            // into a juce::String.
            auto hint = [] (const void* h, const char* what)
            {
                char* text = snd_device_name_get_hint (h, what);
                const auto result = juce::String::fromUTF8 (text);
                ::free (text);
                return result;
            };

            for (auto** h = (char**) hints; *h != nullptr; ++h)
            {
                const auto id = hint (*h, "NAME");
                const auto description = hint (*h, "DESC");
                const auto ioid = hint (*h, "IOID");

                // Skips outputs, the null device and the default:, sysdefault:, plughw: and dmix
                // ids, matching the framework's list so that names and ids line up.
                if (id.isEmpty() || id.startsWith ("default:") || id.startsWith ("sysdefault:") || id.startsWith ("plughw:")
                    || id == "null" || ioid == "Output" || id.startsWith ("dmix"))
                    continue;

                // Multi-line descriptions become one line; for example, "Card\nAnalog" becomes
                // "Card; Analog".
                const auto name = description.replace ("\n", "; ");
                ids.add (id);
                names.add (name.isNotEmpty() ? name : id);
            }

            snd_device_name_free_hint (hints);
        }

        // default and pulse are added when the hints lacked them, so both always appear in the
        // list.
        for (auto [id, name] : { std::pair<const char*, const char*> { "default", "Default ALSA Input" }, { "pulse", "Pulseaudio input" } })
        {
            if (! ids.contains (id))
            {
                ids.add (id);
                names.add (name);
            }
        }

        // Moving pulse to the front and then default leaves the order default, pulse, then the
        // rest; both are present by now, so indexOf finds each.
        for (auto* first : { "pulse", "default" })
        {
            const auto index = ids.indexOf (first);
            ids.move (index, 0);
            names.move (index, 0);
        }

        // Duplicate descriptions get numbers appended, the first one included, so each name is
        // distinct and indexOf in alsaInputChannels leads to one id.
        names.appendNumbersToDuplicates (false, true);
    }
}

std::optional<std::vector<audioDeviceRules::JackPort>> readJackGraph()
{
    // Loaded on the first call and kept for the life of the program; a function-local static is
    // initialised only once, even with concurrent callers.
    static JackLibrary jack;

    if (! jack.isUsable())
        return std::nullopt;

    jack_status_t status {};
    // JackNoStartServer keeps the probe from launching a server when none is running.
    auto* client = jack.clientOpen ("TambourwhirlScan", JackNoStartServer, &status);

    if (client == nullptr)
        return std::nullopt;

    std::vector<audioDeviceRules::JackPort> ports;

    if (const char** names = jack.getPorts (client, nullptr, nullptr, 0))
    {
        for (int i = 0; names[i] != nullptr; ++i)
        {
            const auto full = juce::String::fromUTF8 (names[i]);
            audioDeviceRules::JackPort port;
            // Splits at the first colon: "system:capture_1" gives client "system" and name
            // "capture_1".
            port.client = full.upToFirstOccurrenceOf (":", false, false);
            port.name = full.fromFirstOccurrenceOf (":", false, false);

            // If the lookup fails, the port keeps the JackPort defaults for its flags and type.
            if (auto* handle = jack.portByName (client, names[i]))
            {
                const int flags = jack.portFlags (handle);
                port.isOutput = (flags & JackPortIsOutput) != 0;
                port.isPhysical = (flags & JackPortIsPhysical) != 0;
                const char* type = jack.portType (handle);
                port.isAudio = type != nullptr && std::strcmp (type, JACK_DEFAULT_AUDIO_TYPE) == 0;
            }

            ports.push_back (port);
        }

        // The name array is owned by JACK and is released with JACK's own free function.
        jack.freeMemory (names);
    }

    jack.clientClose (client);
    return ports;
}

audioDeviceRules::ChannelRange alsaInputChannels (const juce::String& deviceName)
{
    juce::StringArray ids, names;
    listAlsaInputs (ids, names);
    // Matched by the displayed name, so the list must be built exactly as the framework builds it.
    const auto index = names.indexOf (deviceName);

    if (index < 0)
        return {};

    snd_pcm_t* pcm = nullptr;

    // The non-blocking open returns an error at once for a busy device instead of waiting for it.
    if (snd_pcm_open (&pcm, ids[index].toRawUTF8(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK) < 0)
        return {};

    audioDeviceRules::ChannelRange range;
    snd_pcm_hw_params_t* params = nullptr;
    // alloca storage lives on the stack of this call and needs no free.
    snd_pcm_hw_params_alloca (&params);

    if (snd_pcm_hw_params_any (pcm, params) >= 0)
    {
        unsigned int minimum = 0, maximum = 0;
        snd_pcm_hw_params_get_channels_min (params, &minimum);
        snd_pcm_hw_params_get_channels_max (params, &maximum);
        // As the framework clamps them: some plug-ins claim thousands.
        range.maximum = (int) juce::jmin (maximum, 256u);
        // Keeps minimum at or below maximum after the clamp: 512 and 10000 become 256 and 256.
        range.minimum = (int) juce::jmin (minimum, (unsigned int) range.maximum);
    }

    snd_pcm_close (pcm);
    return range;
}

#else

std::optional<std::vector<audioDeviceRules::JackPort>> readJackGraph()
{
    return std::nullopt;
}

audioDeviceRules::ChannelRange alsaInputChannels (const juce::String&)
{
    return {};
}

#endif
} // namespace soundSystemProbes
