// The one translation unit that holds the compiled bodies of Asio, Asio SSL
// and Beast for the whole program (separate compilation).
#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
