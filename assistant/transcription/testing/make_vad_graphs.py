"""Writes small voice-activity graphs with the real model's inputs and outputs into a folder.

Used by the tests (run with Debian's python3, which has python3-onnx):
  const_<p>.onnx   probability p, hn = h, cn = c
  counter.onnx     probability = mean(h), hn = h + 0.05, cn = c (shows the state carried over)
  above_one.onnx   probability 1.5
  no_hn.onnx       no "hn" output
  short_state.onnx "hn" of shape [2, 1, 32]
"""
import sys

import numpy as np
from onnx import TensorProto, helper, numpy_helper, save


def graph_inputs():
    return [
        helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, 512]),
        helper.make_tensor_value_info("sr", TensorProto.INT64, [1]),
        helper.make_tensor_value_info("h", TensorProto.FLOAT, [2, 1, 64]),
        helper.make_tensor_value_info("c", TensorProto.FLOAT, [2, 1, 64]),
    ]


def const(name, array):
    return helper.make_node("Constant", [], [name], value=numpy_helper.from_array(np.asarray(array), name + "_v"))


def write(path, nodes, outputs):
    graph = helper.make_graph(nodes, "vad", graph_inputs(), outputs)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)])
    model.ir_version = 8
    save(model, path)


def out(name, shape):
    return helper.make_tensor_value_info(name, TensorProto.FLOAT, shape)


def main(folder):
    state_outputs = [out("hn", [2, 1, 64]), out("cn", [2, 1, 64])]
    copy_state = [helper.make_node("Identity", ["h"], ["hn"]), helper.make_node("Identity", ["c"], ["cn"])]
    for label, p in (("0.3", 0.3), ("0.30001", 0.30001), ("1", 1.0)):
        write(f"{folder}/const_{label}.onnx",
              [const("output", np.full((1, 1), p, dtype=np.float32))] + copy_state,
              [out("output", [1, 1])] + state_outputs)
    write(f"{folder}/counter.onnx",
          [helper.make_node("ReduceMean", ["h"], ["mean"], keepdims=0),
           const("shape", np.array([1, 1], dtype=np.int64)),
           helper.make_node("Reshape", ["mean", "shape"], ["output"]),
           const("step", np.array(0.05, dtype=np.float32)),
           helper.make_node("Add", ["h", "step"], ["hn"]),
           helper.make_node("Identity", ["c"], ["cn"])],
          [out("output", [1, 1])] + state_outputs)
    write(f"{folder}/above_one.onnx",
          [const("output", np.full((1, 1), 1.5, dtype=np.float32))] + copy_state,
          [out("output", [1, 1])] + state_outputs)
    write(f"{folder}/no_hn.onnx",
          [const("output", np.full((1, 1), 0.9, dtype=np.float32)), helper.make_node("Identity", ["c"], ["cn"])],
          [out("output", [1, 1]), out("cn", [2, 1, 64])])
    write(f"{folder}/short_state.onnx",
          [const("output", np.full((1, 1), 0.9, dtype=np.float32)),
           const("hn", np.zeros((2, 1, 32), dtype=np.float32)), helper.make_node("Identity", ["c"], ["cn"])],
          [out("output", [1, 1]), out("hn", [2, 1, 32]), out("cn", [2, 1, 64])])


if __name__ == "__main__":
    main(sys.argv[1])
