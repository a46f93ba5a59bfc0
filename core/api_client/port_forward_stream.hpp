// A PortForward as an Asio byte stream (AsyncReadStream and AsyncWriteStream),
// so that an HTTP/1 client such as Beast's can speak over it. Heavier header:
// include it only where such a client is used.
#pragma once

#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <exception>
#include <string>

#include "core/api_client/client.hpp"

namespace quillfen::kube {

// Each operation starts a coroutine of the PortForward on that object's own executor and turns its
// Result into the error code and byte count an Asio handler expects.
class PortForwardStream {
 public:
  using executor_type = boost::asio::any_io_executor;

  // `pf` must outlive the stream and every operation started on it.
  explicit PortForwardStream(PortForward& pf) : pf_(&pf) {}

  executor_type get_executor() const { return pf_->executor(); }

  // Reads into the first buffer of the sequence that has room and leaves the others untouched,
  // which the stream concept allows because a read may be short. With buffers of 0, 16 and 32
  // bytes, at most 16 bytes are filled.
  template <class MutableBufferSequence, class Token>
  auto async_read_some(const MutableBufferSequence& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [pf = pf_](auto handler, MutableBufferSequence bufs) {
          boost::asio::mutable_buffer b;
          for (auto it = boost::asio::buffer_sequence_begin(bufs);
               it != boost::asio::buffer_sequence_end(bufs); ++it)
            if ((b = *it).size() > 0) break;
          boost::asio::co_spawn(pf->executor(),
                                pf->read_some({static_cast<char*>(b.data()), b.size()}),
                                [h = std::move(handler), empty = b.size() == 0](
                                    std::exception_ptr e, Result<std::size_t> r) mutable {
                                  if (e || !r)
                                    return std::move(h)(boost::asio::error::connection_reset, 0);
                                  // Zero bytes mean the end of the stream only when there was room
                                  // to read into. A read into empty buffers also gives zero and
                                  // must succeed, or the caller would take an open stream for an
                                  // ended one.
                                  if (*r == 0 && !empty)
                                    return std::move(h)(boost::asio::error::eof, 0);
                                  std::move(h)(boost::system::error_code{}, *r);
                                });
        },
        token, buffers);
  }

  template <class ConstBufferSequence, class Token>
  auto async_write_some(const ConstBufferSequence& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [pf = pf_](auto handler, ConstBufferSequence bufs) {
          // The pieces are joined into one string that is handed to the write, so a head of 100
          // bytes and a body of 400 go out as one write of 500.
          std::string data;
          for (auto it = boost::asio::buffer_sequence_begin(bufs);
               it != boost::asio::buffer_sequence_end(bufs); ++it) {
            boost::asio::const_buffer b = *it;
            data.append(static_cast<const char*>(b.data()), b.size());
          }
          // Taken before the string is moved away. A success reports the whole sequence as
          // written, a failure reports zero.
          std::size_t n = data.size();
          boost::asio::co_spawn(
              pf->executor(), pf->write(std::move(data)),
              [h = std::move(handler), n](std::exception_ptr e, Result<void> r) mutable {
                if (e || !r) return std::move(h)(boost::asio::error::broken_pipe, 0);
                std::move(h)(boost::system::error_code{}, n);
              });
        },
        token, buffers);
  }

 private:
  PortForward* pf_;
};

}  // namespace quillfen::kube
