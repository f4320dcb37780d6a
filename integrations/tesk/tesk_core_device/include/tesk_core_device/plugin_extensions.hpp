// The extension objects a plug-in core hands to the CLAP layer now live with that layer.
#pragma once

#include "tesk_clap_adapter/plugin_extensions.hpp"
