// Placeholder translation unit until the engine's sources land.
namespace vesk::engine { const char* engineName() { return "vesk_engine"; } }
